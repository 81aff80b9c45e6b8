#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
    /** A new, empty folder in the system's temporary directory, deleted with everything in it
        when this goes away. */
    class TemporaryFolder
    {
    public:
        explicit TemporaryFolder (const juce::String& prefix = "tarnowell-test-")
        {
            const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

            // A random name, so that test runs side by side never share a folder.
            do
                folder = temp.getChildFile (prefix + juce::String::toHexString (juce::Random().nextInt64()));
            while (folder.exists());

            folder.createDirectory();
        }

        ~TemporaryFolder()    { folder.deleteRecursively(); }

        const juce::File& getFile() const noexcept    { return folder; }
        juce::File getChildFile (const juce::String& name) const    { return folder.getChildFile (name); }

    private:
        juce::File folder;

        JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
    };
}
