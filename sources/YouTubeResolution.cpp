/*
 * Runs the resolver on its own low-priority thread and posts the outcome to the message thread,
 * where a shared alive flag decides whether it is delivered.
 */
#include "YouTubeResolution.h"

#include "YouTubeResolver.h"

#include <juce_events/juce_events.h>

namespace
{
    // The tool is ended within a polling step of a stop request; this only bounds a stuck reap.
    constexpr int stopTimeoutMs = 3000;
}

YouTubeResolution::YouTubeResolution (const juce::String& linkToResolve, Completion onFinished)
    : juce::Thread ("YouTubeResolver"),
      link (linkToResolve),
      completion (std::move (onFinished))
{
    startThread (juce::Thread::Priority::low);
}

YouTubeResolution::~YouTubeResolution()
{
    *alive = false;
    // Clearing alive first drops outcomes already queued; stopThread then waits up to 3 s.
    stopThread (stopTimeoutMs);
}

void YouTubeResolution::run()
{
    YtDlpSearch search;
    search.shouldStop = [this] { return threadShouldExit(); };

    juce::String error;
    const auto mediaUrl = resolveYouTubeUrl (link, error, search);

    // A run ended by the destructor posts nothing.
    if (threadShouldExit())
        return;

    // The lambda holds its own copies of the flag and the completion, so it stays valid after this
    // object is gone and calls back only while alive.
    juce::MessageManager::callAsync ([isAlive = alive, onFinished = completion, mediaUrl, error]
                                     {
                                         if (*isAlive)
                                             onFinished (mediaUrl, error);
                                     });
}
