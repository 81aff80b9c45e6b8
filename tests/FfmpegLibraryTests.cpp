// Finding and binding FFmpeg at run time: Debian's real libraries, and the search rules on
// small stand-in libraries that the tests compile into a temporary folder.
#include "streams/FfmpegLibrary.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
    // A stand-in for one FFmpeg library: every entry point of the table as an empty function,
    // and version functions answering the major versions given on the command line.
    const char* fakeLibrarySource = R"(
        unsigned avformat_version (void) { return FAKE_AVFORMAT_MAJOR << 16; }
        unsigned avcodec_version (void)  { return FAKE_AVCODEC_MAJOR << 16; }
        unsigned avutil_version (void)   { return FAKE_AVUTIL_MAJOR << 16; }
        unsigned swresample_version (void) { return 4 << 16; }
        int avformat_network_init (void) { return 0; }
        void av_log_set_level (int level) { (void) level; }
        void avformat_open_input (void) {}  void avformat_find_stream_info (void) {}
        void avformat_close_input (void) {} void av_find_best_stream (void) {}
        void av_read_frame (void) {}        void av_find_input_format (void) {}
        void avformat_alloc_context (void) {}
        void avcodec_alloc_context3 (void) {} void avcodec_free_context (void) {}
        void avcodec_parameters_to_context (void) {} void avcodec_open2 (void) {}
        void avcodec_receive_frame (void) {} void av_packet_alloc (void) {}
        void av_packet_free (void) {}        void av_packet_unref (void) {}
        void av_frame_alloc (void) {}        void av_frame_free (void) {}
        void av_frame_unref (void) {}        void av_dict_free (void) {}
        #ifndef WITHOUT_DICT_SET
        void av_dict_set (void) {}
        #endif
        #ifndef WITHOUT_SEND_PACKET
        void avcodec_send_packet (void) {}
        #endif
    )";

    enum Variant { normal, wrongMajor, withoutDictSet, withoutSendPacket };

    /** Builds stand-in libraries under chosen file names in a temporary folder. */
    class FakeLibraryFolder
    {
    public:
        // The source is written once per folder, so every later add compiles the same fake.c under
        // a different output name.
        FakeLibraryFolder()
        {
            folder.getFile().getChildFile ("fake.c").replaceWithText (fakeLibrarySource);
        }

        // Compiles fake.c into a shared library named fileName by running cc; returns false if the
        // process cannot start, runs past 60 seconds or exits non-zero, so a case never runs on a
        // half-built folder.
        bool add (const std::string& fileName, Variant variant = normal)
        {
            // With wrongMajor and headers at, say, avformat major 61, the fake returns 62 << 16,
            // and its version shifted right by 16 gives 62, not 61.
            const int offset = variant == wrongMajor ? 1 : 0;
            std::vector<std::string> args { "cc", "-shared", "-fPIC", "-o", folder.path (fileName), folder.path ("fake.c"),
                                            "-DFAKE_AVFORMAT_MAJOR=" + std::to_string (LIBAVFORMAT_VERSION_MAJOR + offset),
                                            "-DFAKE_AVCODEC_MAJOR=" + std::to_string (LIBAVCODEC_VERSION_MAJOR + offset),
                                            "-DFAKE_AVUTIL_MAJOR=" + std::to_string (LIBAVUTIL_VERSION_MAJOR + offset) };
            // Leaving the macro undefined keeps the function; defining it removes that symbol from
            // the built library.
            if (variant == withoutDictSet)    args.push_back ("-DWITHOUT_DICT_SET");
            if (variant == withoutSendPacket) args.push_back ("-DWITHOUT_SEND_PACKET");

            // ChildProcess::start takes a juce::StringArray, so the argument list is copied into
            // one.
            juce::StringArray command;
            for (const auto& a : args)
                command.add (a);

            juce::ChildProcess compiler;
            // The checks run in order: the wait and exit code are only read once the compiler has
            // started.
            return compiler.start (command) && compiler.waitForProcessToFinish (60000) && compiler.getExitCode() == 0;
        }

        // Deletes a built library from the folder; the retry test uses it to show that a finished
        // load opens nothing again.
        void remove (const std::string& fileName)   { folder.getFile().getChildFile (fileName).deleteFile(); }
        std::string path (const std::string& fileName = {}) const   { return folder.path (fileName); }

    private:
        testsupport::TempFolder folder;
    };

    // All four unversioned names, removed together after the successful load in the retry test.
    const std::vector<std::string> unversioned { "libavformat.so", "libavcodec.so", "libavutil.so", "libswresample.so" };
}

TEST (FfmpegLibrary, LoadsTheSystemsFfmpegAndBindsEveryEntry)
{
    ASSERT_TRUE (FfmpegLibrary::load());
    EXPECT_TRUE (FfmpegLibrary::isLoaded());
    // A second load on an already loaded library still reports success.
    EXPECT_TRUE (FfmpegLibrary::load());   // cheap the second time

    const auto& f = FfmpegLibrary::functions();
    // Each function pointer is cast to void* so one loop can check that all of them are bound; the
    // index in the failure message names the entry.
    const void* entries[] = {
        (void*) f.avformat_open_input, (void*) f.avformat_find_stream_info, (void*) f.avformat_close_input,
        (void*) f.av_find_best_stream, (void*) f.av_read_frame, (void*) f.avformat_network_init,
        (void*) f.av_find_input_format, (void*) f.avformat_alloc_context, (void*) f.avformat_version,
        (void*) f.avcodec_alloc_context3, (void*) f.avcodec_free_context, (void*) f.avcodec_parameters_to_context,
        (void*) f.avcodec_open2, (void*) f.avcodec_send_packet, (void*) f.avcodec_receive_frame,
        (void*) f.av_packet_alloc, (void*) f.av_packet_free, (void*) f.av_packet_unref, (void*) f.avcodec_version,
        (void*) f.av_frame_alloc, (void*) f.av_frame_free, (void*) f.av_frame_unref, (void*) f.av_dict_set,
        (void*) f.av_dict_free, (void*) f.av_log_set_level, (void*) f.avutil_version };

    for (std::size_t i = 0; i < std::size (entries); ++i)
        EXPECT_NE (entries[i], nullptr) << "entry " << i;

    // The version functions keep the major number in bits 16 and up, so shifting right by 16
    // leaves the major to compare with the headers the tests were built against.
    EXPECT_EQ (f.avformat_version() >> 16, (unsigned) LIBAVFORMAT_VERSION_MAJOR);
    EXPECT_EQ (f.avcodec_version() >> 16, (unsigned) LIBAVCODEC_VERSION_MAJOR);
    EXPECT_EQ (f.avutil_version() >> 16, (unsigned) LIBAVUTIL_VERSION_MAJOR);
}

// Candidates run from the newest accepted major down to the oldest, then the bare .so name; for
// avutil that is 60 down to 56, then libavutil.so.
TEST (FfmpegLibrary, FileNamesRunFromNewestMajorToUnversioned)
{
    const auto& names = FfmpegLibrary::candidateFileNames (FfmpegLibrary::avutil);
    EXPECT_EQ (names, (std::vector<std::string> { "libavutil.so.60", "libavutil.so.59", "libavutil.so.58",
                                                  "libavutil.so.57", "libavutil.so.56", "libavutil.so" }));
    EXPECT_EQ (FfmpegLibrary::candidateFileNames (FfmpegLibrary::avformat).front(), "libavformat.so.62");
    EXPECT_EQ (FfmpegLibrary::candidateFileNames (FfmpegLibrary::avcodec).front(), "libavcodec.so.62");
    EXPECT_EQ (FfmpegLibrary::candidateFileNames (FfmpegLibrary::swresample).front(), "libswresample.so.6");
    EXPECT_EQ (FfmpegLibrary::candidateFileNames (FfmpegLibrary::swresample).back(), "libswresample.so");
}

// One search scenario: the files to build, whether loading should succeed, and the file expected
// for some roles; roles left out of expectedChoice are not checked.
struct SearchCase
{
    const char* name;
    std::vector<std::pair<std::string, Variant>> files;
    bool loads;
    std::map<FfmpegLibrary::Role, std::string> expectedChoice;
};

TEST (FfmpegLibrary, SearchRulesOnStandInLibraries)
{
    using R = FfmpegLibrary;
    // Each case states its outcome: a missing libswresample or avcodec_send_packet makes the load
    // fail, a missing av_dict_set still loads, and a library reporting another major is passed
    // over for the next candidate name.
    const std::vector<SearchCase> cases {
        { "unversioned names alone", { { "libavformat.so", normal }, { "libavcodec.so", normal },
                                       { "libavutil.so", normal }, { "libswresample.so", normal } },
          true, { { R::avformat, "libavformat.so" }, { R::swresample, "libswresample.so" } } },
        { "newest present major per library", { { "libavformat.so.61", normal }, { "libavcodec.so.62", normal },
                                                 { "libavcodec.so.61", normal }, { "libavutil.so", normal },
                                                 { "libswresample.so.4", normal } },
          true, { { R::avformat, "libavformat.so.61" }, { R::avcodec, "libavcodec.so.62" },
                  { R::swresample, "libswresample.so.4" } } },
        { "no libswresample", { { "libavformat.so", normal }, { "libavcodec.so", normal }, { "libavutil.so", normal } },
          false, {} },
        { "libavutil without av_dict_set", { { "libavformat.so", normal }, { "libavcodec.so", normal },
                                             { "libavutil.so", withoutDictSet }, { "libswresample.so", normal } },
          true, { { R::avutil, "libavutil.so" } } },
        { "a required entry missing", { { "libavformat.so", normal }, { "libavcodec.so", withoutSendPacket },
                                        { "libavutil.so", normal }, { "libswresample.so", normal } },
          false, {} },
        { "another major version is skipped", { { "libavformat.so.62", wrongMajor }, { "libavformat.so.60", normal },
                                                { "libavcodec.so.61", wrongMajor }, { "libavcodec.so", normal },
                                                { "libavutil.so.59", wrongMajor }, { "libavutil.so", normal },
                                                { "libswresample.so", normal } },
          true, { { R::avformat, "libavformat.so.60" }, { R::avcodec, "libavcodec.so" }, { R::avutil, "libavutil.so" } } },
        { "only other major versions", { { "libavformat.so", wrongMajor }, { "libavcodec.so", normal },
                                         { "libavutil.so", normal }, { "libswresample.so", normal } },
          false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh folder per case, so libraries built for one case are never found by the next.
        FakeLibraryFolder folder;
        for (const auto& [fileName, variant] : c.files)
            ASSERT_TRUE (folder.add (fileName, variant)) << fileName;

        // A separate loader instance per case keeps these searches apart from the static load of
        // the system libraries.
        FfmpegLibrary loader;
        EXPECT_EQ (loader.loadFrom (folder.path(), false), c.loads);
        EXPECT_EQ (loader.hasLoaded(), c.loads);

        // chosenFile gives the full path, so it is compared with the path inside the folder.
        for (const auto& [role, fileName] : c.expectedChoice)
            EXPECT_EQ (loader.chosenFile (role), folder.path (fileName));

        // Only the case built withoutDictSet sets this, so its table must hold a null av_dict_set
        // while every other successful case binds it.
        const bool dictSetMissing = std::any_of (c.files.begin(), c.files.end(),
                                                 [] (const auto& f) { return f.second == withoutDictSet; });
        // The table is only examined after a successful load.
        if (c.loads)
        {
            EXPECT_EQ (loader.table().av_dict_set == nullptr, dictSetMissing);
        }
    }
}

// A failed load leaves the loader able to try again, and a successful one is kept.
TEST (FfmpegLibrary, AFailedLoadTriesAgainAndASuccessIsKept)
{
    FakeLibraryFolder folder;
    for (const auto& fileName : { "libavformat.so", "libavcodec.so", "libavutil.so" })
        ASSERT_TRUE (folder.add (fileName));

    FfmpegLibrary loader;
    // Fails because libswresample is not in the folder yet.
    EXPECT_FALSE (loader.loadFrom (folder.path(), false));

    ASSERT_TRUE (folder.add ("libswresample.so"));
    EXPECT_TRUE (loader.loadFrom (folder.path(), false));
    EXPECT_EQ (loader.chosenFile (FfmpegLibrary::swresample), folder.path ("libswresample.so"));

    // Once loaded, a load neither searches nor opens anything again.
    for (const auto& fileName : unversioned)
        folder.remove (fileName);

    // The files are gone, yet the load still succeeds and chosenFile keeps the earlier path, so
    // the first success is reused rather than searched again.
    EXPECT_TRUE (loader.loadFrom (folder.path(), false));
    EXPECT_EQ (loader.chosenFile (FfmpegLibrary::avformat), folder.path ("libavformat.so"));
    EXPECT_NE (loader.table().avformat_open_input, nullptr);
}
