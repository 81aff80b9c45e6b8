#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** One YouTube link being resolved into a media address on a background thread, so that the
    window keeps running while yt-dlp works.

    The outcome is handed to the message thread: onFinished is called there once, with the media
    address (empty on failure) and the resolver's error text. Destroying the resolution first
    ends the tool at once and guarantees that onFinished is never called, even when the outcome
    is already on its way. Create and destroy on the message thread only.
*/
class YouTubeResolution : private juce::Thread
{
public:
    using Completion = std::function<void (const juce::String& mediaUrl, const juce::String& error)>;

    YouTubeResolution (const juce::String& linkToResolve, Completion onFinished);
    ~YouTubeResolution() override;

private:
    void run() override;   // [resolver thread]

    const juce::String link;
    const Completion completion;

    // Read and written on the message thread only; shared with outcomes still in the queue.
    const std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (YouTubeResolution)
    JUCE_DECLARE_NON_MOVEABLE (YouTubeResolution)
};
