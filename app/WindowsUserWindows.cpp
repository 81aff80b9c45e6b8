/*
 * Answers questions about the process's Windows user by reading access tokens. tokenInformationOf
 * opens a token for querying and fetches one information class in two calls, first for the size
 * and then to fill a buffer. The public methods compare or format the SIDs found in those buffers.
 * Handles and Win32 allocations are held by the owners from WindowsHandle.h, so early returns free
 * them.
 */
#include "app/WindowsUser.h"

#include <vector>

#include <aclapi.h>
#include <sddl.h>

namespace
{
    /** A piece of a process's token (TOKEN_USER, TOKEN_OWNER); empty when unknown. */
    std::vector<BYTE> tokenInformationOf (HANDLE process, TOKEN_INFORMATION_CLASS what)
    {
        HANDLE token = nullptr;

        if (! ::OpenProcessToken (process, TOKEN_QUERY, &token))
            return {};

        const auto ownedToken = ownHandle (token);
        DWORD size = 0;
        ::GetTokenInformation (token, what, nullptr, 0, &size);
        std::vector<BYTE> information (size);

        // A size of zero means the first call failed outright.
        if (size == 0 || ! ::GetTokenInformation (token, what, information.data(), size, &size))
            return {};

        return information;
    }

    std::vector<BYTE> tokenUserOf (HANDLE process)
    {
        return tokenInformationOf (process, TokenUser);
    }

    PSID sidOf (const std::vector<BYTE>& tokenUser)
    {
        // The SID points into the same buffer, so the PSID is valid only while that vector lives.
        return reinterpret_cast<const TOKEN_USER*> (tokenUser.data())->User.Sid;
    }
}

std::wstring WindowsUser::sidText()
{
    const auto user = tokenUserOf (::GetCurrentProcess());
    LPWSTR text = nullptr;

    if (user.empty() || ! ::ConvertSidToStringSidW (sidOf (user), &text))
        return {};

    const WindowsLocalMemory<wchar_t> ownedText (text);
    // The wstring is built from text before ownedText frees it with LocalFree.
    return text;
}

bool WindowsUser::runsProcess (ULONG processId)
{
    const auto ours = tokenUserOf (::GetCurrentProcess());
    const auto process = ownHandle (::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));

    if (ours.empty() || process == nullptr)
        return false;

    const auto theirs = tokenUserOf (process.get());
    return ! theirs.empty() && ::EqualSid (sidOf (ours), sidOf (theirs));
}

bool WindowsUser::ownsObject (HANDLE object)
{
    // TokenOwner is the owner given to objects this process creates, which for an elevated process
    // can be a group rather than the user.
    const auto defaultOwner = tokenInformationOf (::GetCurrentProcess(), TokenOwner);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (defaultOwner.empty()
         || ::GetSecurityInfo (object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                               &descriptor) != ERROR_SUCCESS)
        return false;

    // owner points into descriptor, which is freed only after EqualSid has compared it.
    const WindowsLocalMemory<void> ownedDescriptor (descriptor);
    return owner != nullptr && ::EqualSid (owner, reinterpret_cast<const TOKEN_OWNER*> (defaultOwner.data())->Owner);
}

WindowsLocalMemory<void> WindowsUser::onlyThisUserSecurity()
{
    const auto sid = sidText();

    if (sid.empty())
        return nullptr;

    // A protected DACL with a single ACE granting all access to this SID, for example
    // "D:P(A;;GA;;;S-1-5-21-...)"; with no other entry, everyone else is denied.
    const auto sddl = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (! ::ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;

    return WindowsLocalMemory<void> (descriptor);
}
