#pragma once

#include "app/ChannelConnection.h"

#include <memory>

/** The listening end of an InstanceChannel: a Unix socket on Linux, a named pipe on Windows.
    Only one listens under a name at a time. */
class ChannelListener
{
public:
    virtual ~ChannelListener() = default;

    /** Listens under this name; nothing when that is not possible (also when somebody listens
        there already). */
    static std::unique_ptr<ChannelListener> open (const juce::String& name);

    /** The next sender's connection, or nothing when none came within waitMs. [listener thread] */
    virtual std::unique_ptr<ChannelConnection> nextConnection (int waitMs) = 0;
};
