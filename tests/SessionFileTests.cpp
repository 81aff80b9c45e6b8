// The saved session: where it lives, what is read back from good, odd and hostile files, and how
// it is written.
#include "app/SessionFile.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SourceDescriptionPrinter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using Panels = std::vector<SourceDescription>;
    using Outcome = SessionFile::Loaded::Outcome;

    // The largest wall the program is made for (200 feeds, with room): a session of it is saved
    // and read back whole, whatever maxCount becomes.
    constexpr int largestWall = 256;

    // Thin wrappers over SourceDescription's factories that keep the expected-panel lists below
    // short.
    SourceDescription stream (const juce::String& url)    { return SourceDescription::stream (url); }
    SourceDescription device (const juce::String& name)   { return SourceDescription::device (name); }

    // Builds the AlarmSet that withDisabledAlarms takes, with each listed kind set; an empty list
    // returns the set as default-constructed.
    AlarmSet alarms (std::initializer_list<AlarmKind> kinds)
    {
        AlarmSet set;
        for (auto kind : kinds)
            set.set (kind);
        return set;
    }

    // Wraps panel elements in the XML declaration and a TarnowellSession root with version "1", so
    // each case below writes only its Panel lines; the panels text must end in its own line break,
    // because the closing tag follows it directly.
    juce::String sessionOf (const juce::String& panels)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TarnowellSession version=\"1\">\n" + panels
               + "</TarnowellSession>\n";
    }

    juce::String streamPanels (int count)
    {
        juce::String panels;
        for (int i = 0; i < count; ++i)
            panels << "<Panel kind=\"stream\" url=\"http://h/" << i << ".m3u8\"/>\n";
        return panels;
    }

    Panels streams (int count)
    {
        Panels panels;
        // juce::String (i) gives the same decimal digits that operator<< writes in streamPanels,
        // so the two lists match entry by entry.
        for (int i = 0; i < count; ++i)
            panels.push_back (stream ("http://h/" + juce::String (i) + ".m3u8"));
        return panels;
    }

    const juce::String longestUrl = "http://h/" + juce::String::repeatedString ("a", SourceDescription::maxUrlLength - 9);

    // Refused before any entity is expanded: unchecked, this would open "http://h/aaaa...".
    const juce::String entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE TarnowellSession [\n"
                                  "<!ENTITY a \"aaaaaaaaaaaaaaaa\">\n"
                                  "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n"
                                  "<TarnowellSession><Panel kind=\"stream\" url=\"http://h/&b;\"/></TarnowellSession>\n";

    // What makes a value hold many entity references: a signed address with many parameters, and
    // letters that are not ASCII (each one written as "&#N;").
    const juce::String signedUrl = "https://cdn.example/live.m3u8?" + juce::String::repeatedString ("&p=1", 40);
    // Ten repeats of one UTF-8 piece after the plain prefix; CharPointer_UTF8 decodes the bytes,
    // so the String holds characters rather than raw bytes.
    const juce::String cyrillicUrl = "http://h/" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xd0\xa0\xd0\xb0\xd0\xb4\xd0\xb8\xd0\xbe"), 10);
    // The repeat count is derived from maxDeviceNameLength, which ties the name's length to the
    // device-name limit; RoundTrip expects this name back whole.
    const juce::String greekName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xce\xa1\xce\xb1\xce\xb4\xce\xb9\xcf\x8c"),
                                                                 SourceDescription::maxDeviceNameLength / 5);

    /** As many panels as open, each a URL of the longest length made of one character (UTF-8). */
    Panels panelsOfTheLongest (const char* character, const juce::String& target)
    {
        // The prefix counts toward the limit, so the whole URL is exactly maxUrlLength characters,
        // however many bytes each character needs when written.
        const juce::String prefix = "http://h/";
        const auto url = prefix + juce::String::repeatedString (juce::CharPointer_UTF8 (character),
                                                                SourceDescription::maxUrlLength - prefix.length());
        // maxCount identical panels, each with a target, an integration window, a non-short-term
        // reading and the four listed alarms off, so every optional attribute is written for every
        // panel; RoundTrip then checks that the file still fits within maxFileBytes.
        return Panels ((size_t) SourceDescription::maxCount,
                       stream (url).withTarget (target).withIntegration (IntegrationWindow::last24Hours)
                                   .withTileReading (TileReading::integrated)
                                   .withDisabledAlarms (alarms ({ AlarmKind::silence, AlarmKind::down,
                                                                  AlarmKind::truePeak, AlarmKind::loudness })));
    }

    /** The file's text; "" for anything but a regular file (reading a pipe would wait). */
    juce::String contentOf (const juce::File& file)
    {
        std::error_code error;
        // The error_code overload of is_regular_file reports failure through error instead of
        // throwing, and a missing path also gives false, so "no file" compares as "" both before
        // and after loading.
        return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error) ? file.loadFileAsString()
                                                                                               : juce::String();
    }

    // Each test gets its own TemporaryFolder; the session path sits in a "Tarnowell" subfolder
    // that does not exist until write or a save creates it.
    struct SessionFolder : ::testing::Test
    {
        testsupport::TemporaryFolder folder;
        const juce::File file = folder.getChildFile ("Tarnowell").getChildFile ("session.xml");

        void write (const juce::String& text) const
        {
            // The Reading cases delete the program's folder before building each file, so it is
            // made again here.
            file.getParentDirectory().createDirectory();
            // Plain 8-bit text, no byte-order mark, and "\n" line ends, so the bytes on disk are
            // exactly the case's text.
            file.replaceWithText (text, false, false, "\n");
        }

        // Lists files and folders beside the session file without descending, so a leftover
        // temporary file or copy would show up by name.
        juce::StringArray namesInFolder() const
        {
            juce::StringArray names;
            for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*",
                                                                    juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getFileName());
            return names;
        }
    };
}

// Each case builds the folder's contents, loads once, and checks the outcome, the panels, the
// problem text, and that loading changed nothing on disk.
TEST_F (SessionFolder, Reading)
{
    struct Case
    {
        const char* what;
        // Runs after the program's folder has been deleted, so an empty lambda means there is no
        // file at all.
        std::function<void()> make;
        // Empty when the file must yield no panels; withoutPanels is then the outcome expected
        // instead of read.
        std::optional<Panels> expected;
        Outcome withoutPanels = Outcome::unreadable;   // when nothing is expected
    };

    // Two kinds of rejection show here: a bad optional attribute (target, integration, alarmsOff,
    // tileReading) is ignored and the panel kept with its default, while a panel whose kind, URL
    // or name is refused is dropped; a file left with no panels reads as unreadable, not as an
    // empty session.
    const Case cases[] = {
        { "no file", [] {}, std::nullopt, Outcome::missing },
        { "an empty file", [this] { write (""); }, std::nullopt },
        { "two panels", [this] { write (sessionOf ("<Panel kind=\"device\" name=\"USB Audio CODEC\"/>\n"
                                                   "<Panel kind=\"stream\" url=\"http://h/a.m3u8?x=1&amp;y=2\"/>\n")); },
          Panels { device ("USB Audio CODEC"), stream ("http://h/a.m3u8?x=1&y=2") } },
        { "a stream panel without URL", [this] { write (sessionOf ("<Panel kind=\"stream\" url=\"\"/>\n")); },
          Panels { stream ("") } },
        { "loudness targets, a known one, an unknown one and none", [this] {
              // The 100000-character target is not a known one, so the stream panel comes back
              // without a target instead of the file being refused.
              write (sessionOf ("<Panel kind=\"device\" name=\"A\" target=\"atsc-a85\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/b\" target=\"" + juce::String::repeatedString ("x", 100000) + "\"/>\n"
                                "<Panel kind=\"device\" name=\"C\"/>\n")); },
          Panels { device ("A").withTarget ("atsc-a85"), stream ("http://h/b"), device ("C") } },
        { "integration windows, each known one, an unknown one and none", [this] {
              // "reset" and "1 hour" are not among the accepted spellings "10m", "1h" and "24h",
              // so those two panels keep the default window.
              write (sessionOf ("<Panel kind=\"device\" name=\"A\" integration=\"10m\"/>\n"
                                "<Panel kind=\"device\" name=\"B\" integration=\"1h\" target=\"atsc-a85\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/c\" integration=\"24h\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/d\" integration=\"reset\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/e\" integration=\"1 hour\"/>\n"
                                "<Panel kind=\"device\" name=\"F\"/>\n")); },
          Panels { device ("A").withIntegration (IntegrationWindow::last10Minutes),
                   device ("B").withTarget ("atsc-a85").withIntegration (IntegrationWindow::lastHour),
                   stream ("http://h/c").withIntegration (IntegrationWindow::last24Hours),
                   stream ("http://h/d"), stream ("http://h/e"), device ("F") } },
        { "alarms switched off: known keys, unknown ones, spaces, none", [this] {
              // The third list shows the parsing: items are trimmed (" down " counts), empty items
              // are skipped, and keys match case-sensitively, so "Silence" and the unknown
              // "clipping" are ignored, leaving only down.
              write (sessionOf ("<Panel kind=\"device\" name=\"A\" alarmsOff=\"loudness,true_peak\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/b\" alarmsOff=\"silence,down,true_peak,loudness\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/c\" alarmsOff=\"clipping, down ,,Silence\"/>\n"
                                "<Panel kind=\"device\" name=\"D\" alarmsOff=\"\" integration=\"1h\"/>\n"
                                "<Panel kind=\"device\" name=\"E\"/>\n")); },
          Panels { device ("A").withDisabledAlarms (alarms ({ AlarmKind::loudness, AlarmKind::truePeak })),
                   stream ("http://h/b").withDisabledAlarms (alarms ({ AlarmKind::silence, AlarmKind::down,
                                                                       AlarmKind::truePeak, AlarmKind::loudness })),
                   stream ("http://h/c").withDisabledAlarms (alarms ({ AlarmKind::down })),
                   device ("D").withIntegration (IntegrationWindow::lastHour), device ("E") } },
        { "tile readings: each known one, unknown and hostile ones, none", [this] {
              // Only the exact lowercase "integrated" and "momentary" change the reading;
              // "short-term" reads the same as no attribute, and a change of case, a leading
              // space, a list, an unknown name or a 100000-character value all fall back to the
              // default.
              write (sessionOf ("<Panel kind=\"device\" name=\"A\" tileReading=\"integrated\"/>\n"
                                "<Panel kind=\"stream\" url=\"http://h/b\" tileReading=\"momentary\" integration=\"1h\"/>\n"
                                "<Panel kind=\"device\" name=\"C\" tileReading=\"short-term\"/>\n"
                                "<Panel kind=\"device\" name=\"D\" tileReading=\"Integrated\"/>\n"
                                "<Panel kind=\"device\" name=\"E\" tileReading=\" momentary\"/>\n"
                                "<Panel kind=\"device\" name=\"F\" tileReading=\"true-peak\"/>\n"
                                "<Panel kind=\"device\" name=\"G\" tileReading=\"integrated,momentary\"/>\n"
                                "<Panel kind=\"device\" name=\"H\" tileReading=\"" + juce::String::repeatedString ("m", 100000) + "\"/>\n"
                                "<Panel kind=\"device\" name=\"I\" tileReading=\"\"/>\n"
                                "<Panel kind=\"device\" name=\"J\"/>\n")); },
          Panels { device ("A").withTileReading (TileReading::integrated),
                   stream ("http://h/b").withTileReading (TileReading::momentary).withIntegration (IntegrationWindow::lastHour),
                   device ("C"), device ("D"), device ("E"), device ("F"), device ("G"), device ("H"), device ("I"),
                   device ("J") } },
        { "malformed XML", [this] { write ("<TarnowellSession><Panel kind=\"device\" name=\"A\""); }, std::nullopt },
        { "text that is not XML", [this] { write ("panels: 2\n"); }, std::nullopt },
        { "another root element", [this] { write ("<Session><Panel kind=\"device\" name=\"A\"/></Session>"); }, std::nullopt },
        { "only unknown kinds", [this] { write (sessionOf ("<Panel kind=\"camera\" name=\"A\"/>\n<Panel name=\"B\"/>\n")); },
          std::nullopt },
        { "unknown kinds among known ones", [this] { write (sessionOf ("<Panel kind=\"camera\" name=\"A\"/>\n"
                                                                       "<Panel kind=\"device\" name=\"B\"/>\n"
                                                                       "<Other kind=\"device\" name=\"C\"/>\n"
                                                                       "<Panel kind=\"Stream\" url=\"http://h/d\"/>\n")); },
          Panels { device ("B") } },
        { "the longest URL", [this] { write (sessionOf ("<Panel kind=\"stream\" url=\"" + longestUrl + "\"/>\n")); },
          Panels { stream (longestUrl) } },
        { "a longer URL", [this] { write (sessionOf ("<Panel kind=\"stream\" url=\"" + longestUrl + "a\"/>\n"
                                                     "<Panel kind=\"device\" name=\"B\"/>\n")); },
          Panels { device ("B") } },
        { "a device name too long", [this] { write (sessionOf ("<Panel kind=\"device\" name=\""
                                                               + juce::String::repeatedString ("n", 257) + "\"/>\n")); },
          std::nullopt },
        { "a line break in a URL", [this] { write (sessionOf ("<Panel kind=\"stream\" url=\"http://h/a&#10;b\"/>\n")); },
          std::nullopt },
        { "more panels than open", [this] { write (sessionOf (streamPanels (SourceDescription::maxCount + 10))); },
          streams (SourceDescription::maxCount) },
        { "a file over the size limit", [this] { write (sessionOf ("<Panel kind=\"device\" name=\"A\"/>\n<!-- "
                                                                   + juce::String::repeatedString ("x", (int) SessionFile::maxFileBytes)
                                                                   + " -->\n")); },
          std::nullopt },
        { "entities declared in the file", [this] { write (entities); }, std::nullopt },
        { "bytes that are not UTF-8", [this] { file.getParentDirectory().createDirectory();
                                               // replaceWithData writes raw bytes, so the two bytes
                                               // that are not valid UTF-8 reach the reader as they
                                               // are instead of being re-encoded from a String.
                                               file.replaceWithData ("<TarnowellSession>\xff\xfe</TarnowellSession>", 40); },
          std::nullopt },
        { "a folder in its place", [this] { file.createDirectory(); }, std::nullopt },
        { "a named pipe in its place", [this] { file.getParentDirectory().createDirectory();
                                                ::mkfifo (file.getFullPathName().toRawUTF8(), 0600); },
          std::nullopt },
    };

    // Deleting the program's folder first keeps each case from seeing the files of the one before,
    // a leftover pipe or folder included.
    for (const auto& c : cases)
    {
        file.getParentDirectory().deleteRecursively();
        c.make();
        // contentOf never opens a pipe or folder, so taking this snapshot cannot hang; the
        // snapshot and the time then show whether load wrote, created or replaced anything.
        const auto before = contentOf (file);
        const auto modified = file.getLastModificationTime();

        // A fresh SessionFile per case, so no state from an earlier load carries over.
        const auto loaded = SessionFile (file).load();

        // read is expected exactly when panels are; a missing file gives missing, and every other
        // case without panels gives unreadable.
        EXPECT_EQ (loaded.outcome, c.expected.has_value() ? Outcome::read : c.withoutPanels) << c.what;
        EXPECT_EQ (loaded.panels, c.expected.value_or (Panels())) << c.what;
        // The problem text is filled only for unreadable and left empty for read and missing.
        EXPECT_EQ (loaded.problem.isEmpty(), loaded.outcome != Outcome::unreadable) << c.what;

        // Whatever was there is left as it was.
        EXPECT_EQ (contentOf (file), before) << c.what;
        EXPECT_EQ (file.getLastModificationTime(), modified) << c.what;
    }
}

// Saves each list and loads it back through the same object, expecting equal panels and a file
// within the size limit.
TEST_F (SessionFolder, RoundTrip)
{
    // Quotes, apostrophes, angle brackets and ampersands in a URL must be escaped on write and
    // restored on read; streams (largestWall) expects all 256 panels back, and the two
    // panelsOfTheLongest lists are the largest files the program can write.
    const Panels cases[] = {
        { device ("") },
        { device ("USB Audio CODEC"), stream (""), stream ("http://127.0.0.1:8000/a.m3u8") },
        { device ("A").withTarget ("ebu-r128"), stream ("").withTarget ("atsc-a85"),
          stream ("http://h/c").withTarget ("streaming-16"), device ("D").withTarget ("music-14") },
        { device ("A").withIntegration (IntegrationWindow::last10Minutes), stream ("").withIntegration (IntegrationWindow::lastHour),
          stream ("http://h/c").withTarget ("atsc-a85").withIntegration (IntegrationWindow::last24Hours), device ("D") },
        { device ("A").withDisabledAlarms (alarms ({ AlarmKind::silence })),
          stream ("http://h/b").withTarget ("music-14").withDisabledAlarms (alarms ({ AlarmKind::truePeak, AlarmKind::loudness })),
          stream ("") },
        { device ("A").withTileReading (TileReading::integrated), stream ("").withTileReading (TileReading::momentary),
          stream ("http://h/c").withTileReading (TileReading::shortTerm).withIntegration (IntegrationWindow::lastHour)
                               .withDisabledAlarms (alarms ({ AlarmKind::down })).withTileReading (TileReading::momentary),
          device ("D") },
        { stream ("https://h/p?a=1&b=\"2\"&c='3'<4>"), device (juce::String (juce::CharPointer_UTF8 ("Mikrofon \xc3\x84 #2"))) },
        { stream ("https://youtu.be/abc123"), stream (longestUrl) },
        streams (SourceDescription::maxCount),
        streams (largestWall),
        { stream (signedUrl), stream (cyrillicUrl), device (greekName) },
        panelsOfTheLongest ("&", "streaming-16"),
        panelsOfTheLongest ("\xf4\x8f\xbf\xbd", "streaming-16"),   // U+10FFFD, written as "&#1114109;"
    };

    for (const auto& panels : cases)
    {
        // A new object for each case on the same path, so each save replaces the previous case's
        // file.
        SessionFile session (file);
        // ASSERT stops the test here, so a failed save is never checked against the previous
        // case's file.
        ASSERT_TRUE (session.save (panels));
        const auto loaded = session.load();
        // The problem text and the file size are printed so that a refusal over size can be told
        // apart from a parse failure.
        EXPECT_EQ (loaded.outcome, Outcome::read) << loaded.problem << " (" << file.getSize() << " bytes)";
        EXPECT_EQ (loaded.panels, panels);
        // Checked on every case, the panelsOfTheLongest ones included, so the read limit never
        // refuses a file the program itself wrote.
        EXPECT_LE (file.getSize(), SessionFile::maxFileBytes) << "the limit holds what the program writes";
    }
}

// toXml is called directly, without a file: short-term leaves no tileReading attribute at all, and
// the other two readings are written by name.
TEST (SessionFileText, ATileReadingIsWrittenOnlyWhenNotShortTerm)
{
    struct Case { TileReading reading; const char* attribute; };
    const Case cases[] = {
        { TileReading::shortTerm,  nullptr },
        { TileReading::integrated, "tileReading=\"integrated\"" },
        { TileReading::momentary,  "tileReading=\"momentary\"" },
    };

    for (const auto& c : cases)
    {
        const auto text = SessionFile::toXml ({ device ("A").withTileReading (c.reading) });

        // nullptr marks the case where the attribute's name must not appear anywhere in the text.
        if (c.attribute == nullptr)
            EXPECT_FALSE (text.contains ("tileReading")) << text;
        else
            EXPECT_TRUE (text.contains (c.attribute)) << text;
    }
}

TEST_F (SessionFolder, WritingReplacesTheFileInOneStep)
{
    SessionFile session (file);
    ASSERT_TRUE (session.save ({ device ("Old") }));
    const auto oldContent = file.loadFileAsString();

    // A second name for the old file: writing into the file would change what it shows too.
    const auto secondName = folder.getChildFile ("old-session.xml");
    // The hard link sits in the test folder, not beside session.xml, so namesInFolder below still
    // lists only the session file.
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), secondName.getFullPathName().toRawUTF8()), 0);

    // This save has to put a new file in place under the same name, leaving the linked old file as
    // it was.
    ASSERT_TRUE (session.save ({ stream ("http://h/new.m3u8") }));

    EXPECT_EQ (secondName.loadFileAsString(), oldContent) << "the old file was replaced, not rewritten";
    EXPECT_EQ (session.load().panels, Panels ({ stream ("http://h/new.m3u8") }));
    // namesInFolder lists only the Tarnowell folder, so a temporary file left over from the write
    // would show here.
    EXPECT_EQ (namesInFolder(), juce::StringArray ("session.xml")) << "no temporary file is left";

    // Only the permission bits are compared; 0600 is read and write for the owner and nothing for
    // anyone else.
    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "stream addresses may carry access tokens";
}

TEST_F (SessionFolder, AFolderThatCannotBeMadeOnlyFailsTheSave)
{
    // blocker is a regular file placed where a folder has to be, and target is the session path
    // beneath it.
    struct Case { const char* what; juce::File blocker; juce::File target; };
    const Case cases[] = {
        { "the configuration folder is a file", folder.getChildFile ("config"),
          folder.getChildFile ("config").getChildFile ("Tarnowell").getChildFile ("session.xml") },
        { "the program's folder is a file", folder.getChildFile ("Tarnowell"),
          folder.getChildFile ("Tarnowell").getChildFile ("session.xml") },
    };

    for (const auto& c : cases)
    {
        // replaceWithText reports whether it wrote, so a failure here is in the setup, not in
        // SessionFile.
        ASSERT_TRUE (c.blocker.replaceWithText ("not a folder")) << c.what;
        SessionFile session (c.target);

        // Save reports failure, load sees no session file (missing rather than unreadable), and
        // the blocking file keeps its text.
        EXPECT_FALSE (session.save ({ device ("A") })) << c.what;
        EXPECT_EQ (session.load().outcome, Outcome::missing) << c.what;
        EXPECT_EQ (c.blocker.loadFileAsString(), "not a folder") << c.what;
        // The second blocker sits on the path of the fixture's own Tarnowell folder, so the final
        // save below can only succeed once it is gone.
        c.blocker.deleteFile();
    }

    // A new SessionFile at the fixture's path, whose folder is now free, saves normally.
    EXPECT_TRUE (SessionFile (file).save ({ device ("A") })) << "and a later save elsewhere works";
}

TEST_F (SessionFolder, DefaultLocation)
{
    // HOME points at the test folder so that the fallback path is known; configHome is given its
    // value per case below.
    testsupport::ScopedEnvironmentVariable home ("HOME", folder.getFile().getFullPathName());
    testsupport::ScopedEnvironmentVariable configHome ("XDG_CONFIG_HOME");
    const auto homeConfig = folder.getChildFile (".config/Tarnowell/session.xml");

    struct Case { const char* what; juce::String value; juce::File expected; };
    // Only an absolute XDG_CONFIG_HOME is used; an unset, relative or tilde-prefixed value falls
    // back to HOME/.config, so with HOME=/tmp/x the result is
    // /tmp/x/.config/Tarnowell/session.xml.
    const Case cases[] = {
        { "XDG_CONFIG_HOME set", "/srv/conf", juce::File ("/srv/conf/Tarnowell/session.xml") },
        { "XDG_CONFIG_HOME unset", {}, homeConfig },
        { "XDG_CONFIG_HOME relative", "conf", homeConfig },
        { "XDG_CONFIG_HOME starting with a tilde", "~other", homeConfig },
    };

    for (const auto& c : cases)
    {
        configHome.set (c.value);
        EXPECT_EQ (SessionFile::defaultLocation(), c.expected) << c.what;
    }
}

TEST_F (SessionFolder, TheFirstWriteKeepsAFileItWouldLose)
{
    const auto oldSession = sessionOf ("<Panel kind=\"device\" name=\"Old\"/>\n");
    const auto notASession = "<Session><Panel kind=\"device\" name=\"A\"/></Session>";
    // The copy's name is fixed: session.xml.bak beside the session file.
    const auto backup = file.getSiblingFile ("session.xml.bak");

    struct Case
    {
        const char* what;
        std::function<void()> make;
        // Whether keepCopyBeforeWriting is called before the first save.
        bool keepCopyAsked;
        std::optional<juce::String> kept;   // what session.xml.bak then holds
    };

    // A copy is made only when a file exists and either a copy was asked for or the file cannot be
    // read as a session; a readable session overwritten without a request leaves no copy, and an
    // older copy is replaced by the unreadable file.
    const Case cases[] = {
        { "no file", [] {}, true, std::nullopt },
        { "a session", [&] { write (oldSession); }, false, std::nullopt },
        { "a session, with a copy asked for (--fresh)", [&] { write (oldSession); }, true, oldSession },
        { "malformed XML", [&] { write ("<TarnowellSession><Panel kind=\"device\""); }, false,
          juce::String ("<TarnowellSession><Panel kind=\"device\"") },
        { "another root element", [&] { write (notASession); }, false, juce::String (notASession) },
        { "a file over the size limit", [&] { write (juce::String::repeatedString ("x", (int) SessionFile::maxFileBytes + 1)); },
          false, juce::String::repeatedString ("x", (int) SessionFile::maxFileBytes + 1) },
        { "an unreadable file and an older copy", [&] { write ("not a session"); backup.replaceWithText ("older"); },
          false, juce::String ("not a session") },
    };

    for (const auto& c : cases)
    {
        // Each case starts without the program's folder, and so without a copy left by the
        // previous case.
        file.getParentDirectory().deleteRecursively();
        c.make();
        SessionFile session (file);

        if (c.keepCopyAsked)
            session.keepCopyBeforeWriting();

        ASSERT_TRUE (session.save ({ device ("New") })) << c.what;
        EXPECT_EQ (session.load().panels, Panels ({ device ("New") })) << c.what;
        // The copy exists exactly when the case names what it should hold.
        EXPECT_EQ (backup.existsAsFile(), c.kept.has_value()) << c.what;

        if (! c.kept.has_value())
            continue;

        EXPECT_EQ (backup.loadFileAsString(), *c.kept) << c.what;

        struct stat info {};
        ASSERT_EQ (::stat (backup.getFullPathName().toRawUTF8(), &info), 0) << c.what;
        EXPECT_EQ (info.st_mode & 0777, 0600u) << c.what << ": the copy may hold access tokens too";

        // Only the first write keeps a copy: later ones keep what is the program's own.
        ASSERT_TRUE (session.save ({ device ("Newer") })) << c.what;
        EXPECT_EQ (backup.loadFileAsString(), *c.kept) << c.what;
    }
}

TEST_F (SessionFolder, AFileThatCannotBeKeptIsNotWrittenOver)
{
    write ("not a session");
    file.getSiblingFile ("session.xml.bak").createDirectory();   // the copy's place is taken

    SessionFile session (file);
    // With no place for the copy, save refuses to overwrite the unreadable file and reports false.
    EXPECT_FALSE (session.save ({ device ("New") }));
    EXPECT_EQ (file.loadFileAsString(), "not a session");
}

TEST_F (SessionFolder, TheFoldersAndTheFileAreTheUsersAlone)
{
    const auto configFolder = folder.getChildFile ("config");
    const auto target = configFolder.getChildFile ("Tarnowell").getChildFile ("session.xml");

    // With nothing masked, the modes the folders and the file are created with show as they are.
    const auto previousMask = ::umask (0);
    // The result is stored and the mask restored before asserting, because a failing ASSERT
    // returns at once and would leave the process mask at 0 for later tests.
    const bool saved = SessionFile (target).save ({ device ("A") });
    ::umask (previousMask);
    ASSERT_TRUE (saved);

    struct Case { const char* what; juce::File made; unsigned mode; };
    // Both folders are created by the save itself, the configuration folder included, and each
    // must be owner-only, like the file.
    const Case cases[] = {
        { "the configuration folder", configFolder, 0700 },
        { "the program's folder", target.getParentDirectory(), 0700 },
        { "the session file", target, 0600 },
    };

    for (const auto& c : cases)
    {
        struct stat info {};
        ASSERT_EQ (::stat (c.made.getFullPathName().toRawUTF8(), &info), 0) << c.what;
        EXPECT_EQ (info.st_mode & 0777, c.mode) << c.what;
    }
}
