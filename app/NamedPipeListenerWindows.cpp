#include "app/ChannelListener.h"

#include "app/NamedPipeConnection.h"
#include "app/WindowsUser.h"

#include <string>
#include <utility>

// Windows: a named pipe under a name that can be guessed, so another user could make a pipe
// under it first and read what a later start sends, or answer in the running instance's place.
// So the listener makes the pipe's first instance itself or does not listen at all, lets only
// its own user open the pipe (or make more instances of it), and turns away clients from other
// machines; NamedPipeConnection checks the user at the other end.
namespace
{
    constexpr DWORD pipeInstances = 2;   // one waiting for the next sender, one serving a sender

    using PipePointer = std::unique_ptr<OverlappedPipe>;

    /** A pipe instance waiting for the next sender; each sender gets an instance of its own. */
    class NamedPipeListener : public ChannelListener
    {
    public:
        explicit NamedPipeListener (const juce::String& name)
            : path (name.toWideCharPointer()),
              security (WindowsUser::onlyThisUserSecurity()),
              waiting (makeInstance (FILE_FLAG_FIRST_PIPE_INSTANCE))
        {
            // Wine makes the instance even when the pipe is there already: the count tells.
            if (waiting != nullptr && ! isTheOnlyInstance (*waiting))
                waiting.reset();
        }

        bool isOpen() const noexcept    { return waiting != nullptr; }

        std::unique_ptr<ChannelConnection> nextConnection (int waitMs) override
        {
            if (waiting == nullptr || ! waiting->connect (OverlappedPipe::deadlineAfter (waitMs)))
                return nullptr;

            // The next instance is made while this one still holds the name, so the name is never
            // free for somebody else's pipe while this end listens.
            auto connected = std::exchange (waiting, makeInstance (0));
            return std::make_unique<NamedPipeConnection> (std::move (connected), NamedPipeConnection::End::listener);
        }

    private:
        /** A new instance of the pipe, only this user's; nothing when it cannot be made (the first
            one also when a pipe of that name is there already, whoever made it). */
        PipePointer makeInstance (DWORD firstInstanceFlag) const
        {
            if (security == nullptr)
                return nullptr;

            SECURITY_ATTRIBUTES attributes { sizeof (SECURITY_ATTRIBUTES), security.get(), FALSE };
            auto handle = ownHandle (::CreateNamedPipeW (path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | firstInstanceFlag,
                                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                                         pipeInstances, OverlappedPipe::bufferBytes, OverlappedPipe::bufferBytes,
                                                         0, &attributes));
            auto pipe = std::make_unique<OverlappedPipe> (std::move (handle));
            return pipe->isOpen() ? std::move (pipe) : nullptr;
        }

        static bool isTheOnlyInstance (const OverlappedPipe& pipe)
        {
            DWORD instances = 0;
            return ::GetNamedPipeHandleStateW (pipe.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0)
                    && instances == 1;
        }

        const std::wstring path;
        const WindowsLocalMemory<void> security;
        PipePointer waiting;

        JUCE_DECLARE_NON_COPYABLE (NamedPipeListener)
    };
}

std::unique_ptr<ChannelListener> ChannelListener::open (const juce::String& name)
{
    auto listener = std::make_unique<NamedPipeListener> (name);
    return listener->isOpen() ? std::move (listener) : nullptr;
}
