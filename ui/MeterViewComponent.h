#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "sources/StreamHealth.h"
#include "ui/LoudnessTarget.h"
#include "ui/TargetChooser.h"

#include <functional>
#include <memory>

class LoudnessEngine;

/** One point of a panel's loudness history, in LUFS. */
struct HistoryPoint
{
    float momentary;
    float shortTerm;
    float integrated;
    bool hasAudio = true;   // false: the source delivered nothing then, and the graph leaves a gap
};

/** One meter panel: source controls, the readings of one LoudnessEngine as bars and readouts,
    and a 30-second loudness history graph.

    The panel never talks to sources itself: user choices leave through the three callbacks
    and the grid answers by reconfiguring the panel (setEngine, setTitle, ...). A 30 Hz timer
    copies the engine's readings, drains stream audio at real-time pace, records the history
    and decides when to repaint. Painting reads only the panel's own copies.

    Draining follows the clock, not the ticks: each tick analyses as much audio as the time
    since the previous drain calls for (at most two seconds' worth), so a panel whose message
    thread stalled catches up with a live stream instead of falling further behind.

    The title row ends in a close button ("×"), which only asks for the panel to go: the
    grid decides.

    Each panel measures against a loudness target of its own (EBU R 128, ATSC A/85, ...),
    chosen in its control row: the readouts are coloured by what they mean against it, and the
    bars and the graph mark the target and its tolerance.

    The child controls carry component IDs ("sourceType", "device", "url", "go", "target",
    "channels", "sampleRate", "close") so that they can be found with findChildWithID.
*/
class MeterViewComponent : public juce::Component,
                           public juce::Timer,
                           public juce::ComboBox::Listener
{
public:
    static constexpr int historySize = 3600;       // ten points a second for six minutes
    static constexpr int historyPointsShown = 300; // the newest 30 seconds

    MeterViewComponent();
    ~MeterViewComponent() override;

    std::function<void (int meterIndex, bool isStream)> onSourceTypeChanged;
    std::function<void (int meterIndex, const juce::String& deviceName)> onDeviceChanged;
    std::function<void (int meterIndex, const juce::String& url)> onStreamUrlSubmitted;
    std::function<void (int meterIndex)> onCloseClicked;
    std::function<void (int meterIndex, LoudnessTarget::Preset)> onTargetChosen;

    void setEngine (LoudnessEngine* newEngine);
    LoudnessEngine* getEngine() const noexcept      { return engine; }
    void setTitle (const juce::String& newTitle)    { title = newTitle; }
    void setMeterIndex (int index)                  { meterIndex = index; }
    int getMeterIndex() const noexcept              { return meterIndex; }
    const juce::String& getTitle() const noexcept   { return title; }
    bool isStreamMode() const noexcept              { return streamMode; }

    void setStreamMode (bool shouldShowStreamControls);
    void setCloseable (bool canBeClosed);
    void setDeviceNames (const juce::StringArray& names);
    void selectDevice (const juce::String& name);
    void setChannelText (const juce::String& text);
    void setSampleRate (double newSampleRate);

    /** The loudness target the panel measures against; calls no callback. */
    void setTarget (LoudnessTarget::Preset);
    LoudnessTarget::Preset getTarget() const noexcept   { return targetChooser.getPreset(); }

    /** Where the panel reads the time, in milliseconds of a monotonic clock (tests drive their own). */
    void setClock (std::function<double()> millisecondClock)   { clock = std::move (millisecondClock); }

    /** The stream's health line ("Playing", "Stalled 12 s", ...), from the grid; empty for none. */
    void setHealth (const juce::String& text, StreamHealth::Level level);

    /** What the health line shows now: the silence alarm and a device without signal come
        before the stream's own health. */
    juce::String getHealthText() const;
    StreamHealth::Level getHealthLevel() const noexcept;

    /** True when the source has delivered nothing for more than staleAfterMs: readings dimmed. */
    bool isStale() const noexcept            { return stale; }

    /** True while the dead-air alarm is raised (red frame, "Silence N s"). */
    bool isSilenceAlarmOn() const noexcept;

    static constexpr double staleAfterMs = 2000.0;
    static constexpr double silenceThreshold = -60.0;      // LUFS, momentary
    static constexpr double silenceAlarmAfterMs = 10000.0;

    /** Clears the history and the held values (maxima and sample peaks) at once. */
    void resetDisplay();

    /** Submits the trimmed URL of the editor, if there is one. */
    void submitUrl();

    /** The panel's copies of the engine's readings, as painted. */
    struct Readings
    {
        double momentary, shortTerm, integrated, loudnessRange, truePeak,
               maxMomentary, maxShortTerm, samplePeakLeft, samplePeakRight;
    };
    Readings getDisplayedReadings() const noexcept;

    int getHistoryCount() const noexcept        { return historyCount; }
    int getHistoryWriteIndex() const noexcept   { return historyWriteIndex; }
    HistoryPoint getHistoryPoint (int slot) const noexcept { return history[(size_t) slot]; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void comboBoxChanged (juce::ComboBox*) override;

private:
    void sourceTypeChosen();
    void targetChosen (LoudnessTarget::Preset);
    void restartDrainClock() noexcept;
    void drainStream();
    void drainFor (double elapsedSeconds);
    void copyReadings (bool& changed);
    void watchAudio();
    void drawHealthLine (juce::Graphics&, juce::Rectangle<float> header) const;
    void recordHistoryPoint();
    void showControlsForMode();
    void setUpCloseButton();

    void drawPeakMeter (juce::Graphics&, juce::Rectangle<float> area) const;
    void drawPeakBar (juce::Graphics&, juce::Rectangle<float> bar, double level) const;
    void drawLoudnessBar (juce::Graphics&, juce::Rectangle<float> area, double level,
                          const juce::String& caption, LoudnessTarget::Reading) const;
    void drawReadoutRow (juce::Graphics&, juce::Rectangle<float> area, const juce::String& caption,
                         double value, const juce::String& unit, LoudnessTarget::Reading) const;
    const LoudnessTarget& target() const     { return LoudnessTarget::of (getTarget()); }
    void drawHistoryGraph (juce::Graphics&, juce::Rectangle<float> area) const;

    LoudnessEngine* engine = nullptr;
    juce::String title { "Source" };
    int meterIndex = 0;

    juce::ComboBox sourceTypeBox;
    juce::ComboBox deviceBox;
    juce::TextEditor urlEditor;
    juce::TextButton goButton { "GO" };
    TargetChooser targetChooser;
    juce::ShapeButton closeButton { juce::String (juce::CharPointer_UTF8 ("\xc3\x97")), {}, {}, {} };
    juce::Label channelLabel;
    juce::Label sampleRateLabel;

    bool streamMode = false;
    double sampleRate = 48000.0;

    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };
    double lastDrainMs = 0.0;

    juce::String healthText;
    StreamHealth::Level healthLevel = StreamHealth::Level::inactive;
    std::uint64_t framesSeen = 0;
    double lastAudioMs = 0.0;         // when the engine last measured something
    double silentSinceMs = -1.0;      // when momentary loudness fell below the threshold; -1: it is not below
    double nowMs = 0.0;               // the clock at the last tick
    bool audioWatchRestarts = true;   // a new engine: its silence is counted from the next tick
    bool stale = false;
    bool hasDrained = false;     // false until the first drain since the engine or mode was set
    double frameRemainder = 0.0; // the part of a frame owed (or taken early) by the last drain

    double momentary = -70.0;
    double shortTerm = -70.0;
    double integrated = -70.0;
    double loudnessRange = 0.0;
    double truePeak = -70.0;
    double maxMomentary = -70.0;
    double maxShortTerm = -70.0;
    double samplePeakLeft = -70.0;
    double samplePeakRight = -70.0;

    std::unique_ptr<HistoryPoint[]> history;
    int historyWriteIndex = 0;
    int historyCount = 0;
    int historyTickCounter = 0;
    int repaintTickCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterViewComponent)
};
