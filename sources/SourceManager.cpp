/*
 * Owns the list of source slots and drives each slot's producer. A device slot gets its own
 * AudioDeviceManager and PerSourceAudioCallback; a stream slot gets a decoder, preceded for
 * YouTube links by an asynchronous resolution. Every change to a slot goes through stopSource
 * first, so no producer is still writing when replaceEngine swaps the engine or a slot is erased.
 * updateStreamHealth, called with a monotonic time, follows each stream's frame count, detects
 * ended decoder threads and reconnects when StreamHealth asks, keeping the engine. Format and
 * health queries read whatever the running producer publishes.
 */
#include "SourceManager.h"

#include "PerSourceAudioCallback.h"
#include "YouTubeResolution.h"
#include "YouTubeResolver.h"
#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/FfmpegLibrary.h"
#include "streams/StreamDecoder.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
    // Both device managers are initialised asking for two input channels and no outputs.
    constexpr int inputChannelsToOpen = 2;

    // Common counts get names, and any other count is spelled out, for example 4 gives "4ch".
    juce::String layoutTextFor (int channels)
    {
        switch (channels)
        {
            case 0:  return "NONE";
            case 1:  return "MONO";
            case 2:  return "STEREO";
            case 6:  return "5.1";
            case 8:  return "7.1";
            default: return juce::String (channels) + "ch";
        }
    }
}

SourceManager::SourceManager()
    : SourceManager (&FfmpegLibrary::load, &FfmpegLibrary::isLoaded)
{
}

// load runs once here; ffmpegIsLoaded is asked again at each stream start.
SourceManager::SourceManager (FfmpegQuery load, FfmpegQuery isLoaded)
    : ffmpegIsLoaded (isLoaded)
{
    // The only attempt: whether streams can play is settled here for the whole run.
    load();
}

SourceManager::~SourceManager()
{
    // Every producer must be quiet before any engine is freed.
    for (auto& slot : slots)
        stopSource (*slot);

    slots.clear();
}

int SourceManager::addDeviceSlot (const juce::String& deviceName)
{
    auto slot = std::make_unique<SourceSlot>();
    openDevice (*slot, deviceName);
    slots.push_back (std::move (slot));
    // The index is the slot's position in slots; removing a slot shifts every later index down by
    // one.
    return (int) slots.size() - 1;
}

int SourceManager::addSlot (const SourceDescription& source)
{
    if (source.kind == SourceKind::device)
        return addDeviceSlot (source.name);

    slots.push_back (std::make_unique<SourceSlot>());
    auto& slot = *slots.back();
    slot.kind = SourceKind::stream;
    slot.health.started (juce::Time::getMillisecondCounterHiRes());   // "Connecting..." from the start
    startStream (slot, source.name);
    return (int) slots.size() - 1;
}

SourceDescription SourceManager::describeSlot (int index) const
{
    const auto* slot = getSlot (index);

    if (slot == nullptr)
        return {};

    if (slot->kind == SourceKind::device)
        return SourceDescription::device (slot->deviceName);

    // A slot waiting for a URL is described with an empty URL, even if url still holds an earlier
    // address.
    return SourceDescription::stream (slot->streamState == StreamState::waitingForUrl ? juce::String() : slot->url);
}

void SourceManager::removeSlot (int index)
{
    auto* slot = getSlot (index);

    if (slot == nullptr)
        return;

    stopSource (*slot);
    slots.erase (slots.begin() + index);
}

int SourceManager::getNumSlots() const noexcept
{
    return (int) slots.size();
}

SourceSlot* SourceManager::getSlot (int index) const noexcept
{
    // Negative indices and indices at or past the end both yield nullptr.
    return juce::isPositiveAndBelow (index, slots.size()) ? slots[(size_t) index].get() : nullptr;
}

bool SourceManager::setSourceType (int index, SourceKind newKind)
{
    auto* slot = getSlot (index);

    // Asking for the kind the slot already has changes nothing and returns false.
    if (slot == nullptr || slot->kind == newKind)
        return false;

    stopSource (*slot);
    slot->kind = newKind;
    // A fresh engine ensures the new kind's measurement does not continue the old one.
    replaceEngine (*slot);

    if (newKind == SourceKind::stream)
    {
        slot->displayName = "Stream (no URL)";
        slot->streamState = StreamState::waitingForUrl;
        return true;
    }

    // A slot switched to a device opens the default input device.
    return openDevice (*slot, {});
}

bool SourceManager::selectDevice (int index, const juce::String& deviceName)
{
    auto* slot = getSlot (index);

    if (slot == nullptr)
        return false;

    stopSource (*slot);
    slot->kind = SourceKind::device;
    replaceEngine (*slot);
    return openDevice (*slot, deviceName);
}

bool SourceManager::openStream (int index, const juce::String& url)
{
    auto* slot = getSlot (index);

    if (slot == nullptr)
        return false;

    stopSource (*slot);
    slot->kind = SourceKind::stream;
    replaceEngine (*slot);
    // Health and the frame count restart with the new engine, so the previous stream's reconnect
    // state and counts do not carry over.
    slot->health = StreamHealth();
    slot->health.started (juce::Time::getMillisecondCounterHiRes());
    slot->framesSeen = 0;
    slot->runEnded = false;
    return startStream (*slot, url);
}

bool SourceManager::isResolving (int index) const
{
    const auto* slot = getSlot (index);
    return slot != nullptr && slot->resolution != nullptr;
}

bool SourceManager::startStream (SourceSlot& slot, const juce::String& url)
{
    // Kept even when nothing can play, so that the panel's URL is remembered.
    slot.url = url;

    // Without FFmpeg the slot fails at once and returns false, though its URL is kept.
    if (! ffmpegIsLoaded())
    {
        slot.displayName = "FFmpeg not available";
        slot.streamState = StreamState::failed;
        return false;
    }

    if (url.isEmpty())
    {
        slot.displayName = "Stream (no URL)";
        slot.streamState = StreamState::waitingForUrl;
        return true;
    }

    if (isYouTubeUrl (url))
    {
        // The slot owns the resolution, and stopSource ends it before the slot changes or
        // goes away: the completion never sees a slot that is no longer waiting for it.
        slot.displayName = "YouTube: resolving...";
        slot.streamState = StreamState::resolving;
        slot.resolution = std::make_unique<YouTubeResolution> (url, [this, &slot] (const juce::String& mediaUrl,
                                                                                   const juce::String& error)
        {
            finishResolution (slot, mediaUrl, error);
        });
        return true;
    }

    startDecoder (slot, url);
    slot.displayName = url;
    slot.streamState = StreamState::playing;
    return true;
}

void SourceManager::finishResolution (SourceSlot& slot, const juce::String& mediaUrl, const juce::String& error)
{
    slot.resolution.reset();
    // An empty media URL means failure, and error then carries the message shown.
    const bool started = mediaUrl.isNotEmpty();

    if (started)
    {
        startDecoder (slot, mediaUrl);
        slot.displayName = "YouTube: " + slot.url;   // the link as typed, not the media address
        slot.streamState = StreamState::playing;
    }
    else
    {
        slot.displayName = "YouTube error: " + error;
        slot.streamState = StreamState::failed;
    }

    // The index is looked up now, because slots removed during the resolution may have shifted it.
    if (onStreamResolved != nullptr)
        onStreamResolved (indexOf (slot), started);
}

void SourceManager::startDecoder (SourceSlot& slot, const juce::String& mediaUrl)
{
    slot.runEnded = false;

    const auto address = mediaUrl.toStdString();

    // Any URL containing ".mpd", including one with a query after it, goes to the DASH decoder;
    // everything else goes to the general decoder.
    if (mediaUrl.contains (".mpd"))
        slot.decoder = std::make_unique<DashStreamDecoder>();
    else
        slot.decoder = std::make_unique<StreamDecoder>();

    // The engine is attached before start, so the decoder writes into this slot's engine from its
    // first block.
    slot.decoder->setEngine (slot.engine.get());
    slot.decoder->start (address);
}

// A linear search, returning -1 when the slot is no longer in the list.
int SourceManager::indexOf (const SourceSlot& slot) const noexcept
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].get() == &slot)
            return (int) i;

    return -1;
}

//==============================================================================
void SourceManager::updateStreamHealth (double nowMs)
{
    // Device slots and streams still waiting for a URL are skipped.
    for (auto& slot : slots)
        if (slot->kind == SourceKind::stream && slot->url.isNotEmpty())
            followStream (*slot, nowMs);
}

void SourceManager::followStream (SourceSlot& slot, double nowMs)
{
    if (slot.resolution != nullptr)
        return;   // still "Connecting..."

    const auto frames = slot.engine != nullptr ? slot.engine->getFramesAnalysed() : 0;
    // Any change in the engine's frame count since the previous call counts as audio arriving.
    const bool arrived = frames != slot.framesSeen;
    slot.framesSeen = frames;

    // The failure is reported to health only once per run. When the display name starts with
    // "YouTube error: " (15 characters), only the resolver's message that follows is passed on.
    if (slot.decoder == nullptr)
    {
        // A link that could not be resolved, or no FFmpeg: nothing plays.
        if (! slot.runEnded)
            slot.health.finished (nowMs, StreamHealth::Ending::failedForGood,
                                  slot.displayName.startsWith ("YouTube error: ") ? slot.displayName.substring (15)
                                                                                   : slot.displayName);
        slot.runEnded = true;
        return;
    }

    slot.health.observe (nowMs, arrived);

    // An ending is recorded once per run: when the decoder's thread has stopped, the decoder's own
    // account of why it ended goes to health.
    if (! slot.runEnded && hasRunEnded (slot))
    {
        slot.runEnded = true;
        juce::String reason;
        const auto ending = slot.decoder->getEnding (reason);
        slot.health.finished (nowMs, ending, reason);
    }

    // The check runs even after the run has ended, which is how an ended stream gets restarted.
    if (slot.health.isReconnectDue (nowMs))
        reconnect (slot, nowMs);
}

void SourceManager::reconnect (SourceSlot& slot, double nowMs)
{
    // The engine stays: the measurement goes on where it was, and the outage adds nothing.
    const auto url = slot.url;
    // The title is saved so the panel keeps its name across the reconnect; a YouTube link being
    // resolved again shows "YouTube: resolving..." instead.
    const auto title = slot.displayName;
    // For a stream, stopSource ends only the resolution and the decoder, so the engine survives
    // the reconnect.
    stopSource (slot);
    startStream (slot, url);

    if (slot.resolution == nullptr)
        slot.displayName = title;

    // This marks the new attempt after startStream, so health times it from this reconnect.
    slot.health.started (nowMs);
}

bool SourceManager::hasRunEnded (const SourceSlot& slot)
{
    return slot.decoder != nullptr && ! slot.decoder->isThreadRunning();
}


juce::String SourceManager::getHealthText (int index, double nowMs) const
{
    const auto* slot = getSlot (index);
    // Text is given only for streams with a URL, while a level is given for any stream slot,
    // including one waiting for a URL.
    return slot != nullptr && slot->kind == SourceKind::stream && slot->url.isNotEmpty() ? slot->health.getText (nowMs)
                                                                                         : juce::String();
}

StreamHealth::Level SourceManager::getHealthLevel (int index, double nowMs) const
{
    const auto* slot = getSlot (index);
    return slot != nullptr && slot->kind == SourceKind::stream ? slot->health.getLevel (nowMs)
                                                               : StreamHealth::Level::inactive;
}

juce::StringArray SourceManager::getInputDeviceNames() const
{
    juce::StringArray names;
    // A temporary manager is opened just to list the input device names of the current device
    // type.
    juce::AudioDeviceManager manager;
    manager.initialiseWithDefaultDevices (inputChannelsToOpen, 0);

    if (auto* type = manager.getCurrentDeviceTypeObject())
        names.addArray (type->getDeviceNames (true));

    return names;
}

juce::String SourceManager::getChannelLayoutText (int index) const
{
    const auto* slot = getSlot (index);
    // A missing slot reads as 0 channels, shown as "NONE".
    return layoutTextFor (slot != nullptr ? getSourceFormat (*slot).numChannels : 0);
}

double SourceManager::getSampleRate (int index) const
{
    const auto* slot = getSlot (index);
    return slot != nullptr ? (double) getSourceFormat (*slot).sampleRate : 0.0;
}

void SourceManager::stopSource (SourceSlot& slot)
{
    switch (slot.kind)
    {
        case SourceKind::device:
            // Once removeAudioCallback returns the device no longer calls the callback.
            if (slot.deviceManager != nullptr && slot.audioCallback != nullptr)
                slot.deviceManager->removeAudioCallback (slot.audioCallback.get());

            // The callback is freed only after the device stops calling it.
            slot.audioCallback.reset();
            slot.deviceManager.reset();   // closes the device
            break;

        case SourceKind::stream:
            // An unfinished resolution is ended and its outcome dropped.
            slot.resolution.reset();

            if (slot.decoder != nullptr)
            {
                // The decoder is stopped before it is destroyed, so its producer is quiet before
                // the engine can be replaced.
                slot.decoder->stop();
                slot.decoder.reset();
            }
            break;
    }
}

bool SourceManager::openDevice (SourceSlot& slot, const juce::String& deviceName)
{
    // Each slot gets its own manager, so each slot opens its own device independently of the
    // others.
    slot.deviceManager = std::make_unique<juce::AudioDeviceManager>();
    slot.audioCallback = std::make_unique<PerSourceAudioCallback>();
    slot.audioCallback->engine = slot.engine.get();

    // Errors are deliberately ignored: the only visible outcome of a failure is "No Device".
    slot.deviceManager->initialiseWithDefaultDevices (inputChannelsToOpen, 0);

    // An empty name keeps the default device chosen by initialiseWithDefaultDevices.
    if (deviceName.isNotEmpty())
    {
        auto setup = slot.deviceManager->getAudioDeviceSetup();
        setup.inputDeviceName = deviceName;
        setup.useDefaultInputChannels = true;
        // The second argument asks JUCE to treat this device as the chosen one.
        slot.deviceManager->setAudioDeviceSetup (setup, true);
    }

    // Prepares the engine at once when the device is already running.
    slot.deviceManager->addAudioCallback (slot.audioCallback.get());

    auto* device = slot.deviceManager->getCurrentAudioDevice();
    slot.displayName = device != nullptr ? device->getName() : juce::String ("No Device");
    // For example, an empty name that opened a device called Mic is stored as "Mic", so a later
    // describeSlot names that device; with no device the name stays empty.
    slot.deviceName = deviceName.isNotEmpty() || device == nullptr ? deviceName : device->getName();
    // This always reports success; a failure is visible only as "No Device" in the name.
    return true;
}

void SourceManager::replaceEngine (SourceSlot& slot)
{
    // Only called once the slot's producer is stopped: nothing writes into the old engine.
    slot.engine = std::make_unique<LoudnessEngine>();
}

// A slot without a running producer reports 0 Hz and 0 channels.
SourceManager::SourceFormat SourceManager::getSourceFormat (const SourceSlot& slot)
{
    switch (slot.kind)
    {
        case SourceKind::device:
            if (slot.audioCallback != nullptr)
                return { slot.audioCallback->sampleRate.load (std::memory_order_relaxed),
                         slot.audioCallback->numChannels.load (std::memory_order_relaxed) };
            break;

        case SourceKind::stream:
            if (slot.decoder != nullptr)
                return { slot.decoder->getSampleRate(), slot.decoder->getNumChannels() };
            break;
    }

    return {};
}
