#pragma once

#include "SourceKind.h"
#include "StreamHealth.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace juce { class AudioDeviceManager; }
class LoudnessEngine;
class PerSourceAudioCallback;
class AudioStreamDecoder;
class YouTubeResolution;

/** What a stream slot is doing, and so what its displayName holds. */
enum class StreamState
{
    waitingForUrl,  // no URL given: "Stream (no URL)"
    resolving,      // a YouTube link is being resolved: "YouTube: resolving..."
    playing,        // a decoder runs: the URL as the user gave it
    failed          // nothing runs: the reason ("FFmpeg not available", "YouTube error: ...")
};

/** The source of one meter panel: its engine and whatever feeds that engine.

    The engine is owned here alone; the device callback and the panel hold plain pointers to
    it. Every path that replaces the engine or destroys the slot stops the producer first
    (SourceManager::stopSource); the destructor itself does not unregister anything.
    A device slot is fed by its device callback, a stream slot by one decoder thread.
*/
struct SourceSlot
{
    SourceSlot();
    ~SourceSlot();

    SourceKind kind = SourceKind::device;
    juce::String displayName;   // shown as the panel title
    juce::String url;           // the stream address as the user gave it
    juce::String deviceName;    // the device asked for, or the default device's name if none was
    StreamState streamState = StreamState::waitingForUrl;   // of a stream slot
    std::unique_ptr<LoudnessEngine> engine;

    // Present while the slot is a device slot; the callback is registered with the manager.
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<PerSourceAudioCallback> audioCallback;

    // Present while a stream slot plays (FFmpeg's decoder, or the DASH client for a manifest).
    std::unique_ptr<AudioStreamDecoder> decoder;

    // Present while a stream slot's YouTube link is being resolved, before any decoder runs.
    std::unique_ptr<YouTubeResolution> resolution;

    // How a stream slot's source is doing, and what was last seen of it.
    StreamHealth health;
    std::uint64_t framesSeen = 0;   // the engine's frame count at the last look
    bool runEnded = false;          // the current decoder run's end has been seen

    JUCE_DECLARE_NON_COPYABLE (SourceSlot)
    JUCE_DECLARE_NON_MOVEABLE (SourceSlot)
};
