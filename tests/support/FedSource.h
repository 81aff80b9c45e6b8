#pragma once

#include "metering/LoudnessEngine.h"
#include "sources/Source.h"

namespace testsupport
{
    /** A source whose engine the test feeds itself (prepared for 48 kHz stereo), of either kind,
        with whatever title and stream health the test sets. */
    class FedSource final : public Source
    {
    public:
        explicit FedSource (SourceKind sourceKind = SourceKind::device, const juce::String& sourceName = "Fed")
            : kind (sourceKind), name (sourceName)
        {
            engine->prepare (rate, 2);
            restartWatch (0.0);
            tick (0.0);   // a status from the start, as every source has
        }

        ~FedSource() override = default;

        void stop() override {}

        using Source::isDelivering;

        /** What a stream's own health says; a device's is ignored. */
        void setFeedHealth (const juce::String& text, StreamHealth::Level level)   { feedText = text; feedLevel = level; }

        /** Whether the source should deliver audio (the down alarm's question); true at first. */
        void setMeantToPlay (bool meant)   { meantToPlay = meant; }

        static constexpr int rate = 48000;

    private:
        juce::String getName() const override          { return name; }
        SourceKind getKind() const noexcept override   { return kind; }
        bool isMeantToPlay() const noexcept override   { return meantToPlay; }

        void followFeed (double, SourceStatus& status) override
        {
            status.titleForm = kind == SourceKind::device ? SourceStatus::TitleForm::device : SourceStatus::TitleForm::stream;
            status.title = name;
            status.sampleRate = rate;
            status.numChannels = 2;

            if (kind == SourceKind::stream)
            {
                status.healthText = feedText;
                status.healthLevel = feedLevel;
            }
        }

        const SourceKind kind;
        const juce::String name;
        juce::String feedText;
        StreamHealth::Level feedLevel = StreamHealth::Level::inactive;
        bool meantToPlay = true;
    };
}
