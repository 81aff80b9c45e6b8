/*
 * Loads FFmpeg's libraries at run time and fills an FfmpegFunctions table from them. loadFrom
 * opens one library per Role through openRole, which walks the role's candidate names and places
 * and keeps a library only if its major version matches the headers. bindEntries runs only when
 * all four roles opened, and the table counts as loaded only if every required entry was found.
 * The static functions all go through one function-local instance, and load() tries the
 * executable's folder before the system path.
 */
#include "FfmpegLibrary.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace
{
#if JUCE_WINDOWS
    // Windows: FFmpeg's DLLs, "avformat-59.dll" and "avformat.dll".
    std::string versionedName (const std::string& library, int major)   { return library + "-" + std::to_string (major) + ".dll"; }
    std::string unversionedName (const std::string& library)            { return library + ".dll"; }

    // Joins the folder and a candidate name in openRole.
    const char* const folderSeparator = "\\";

    /** The DLLs that a library loaded from the folder needs are looked for there too. */
    void addToLibrarySearchPath (const std::string& folder)
    {
        ::SetDllDirectoryW (juce::String (folder).toWideCharPointer());
    }

    void* openLibrary (const std::string& place)
    {
        return ::LoadLibraryW (juce::String (place).toWideCharPointer());
    }

    void* findEntry (void* library, const char* name)
    {
        return reinterpret_cast<void*> (::GetProcAddress (static_cast<HMODULE> (library), name));
    }

    void closeLibrary (void* library)
    {
        ::FreeLibrary (static_cast<HMODULE> (library));
    }
#else
    // Linux: "libavformat.so.59" and "libavformat.so".
    std::string versionedName (const std::string& library, int major)   { return "lib" + library + ".so." + std::to_string (major); }
    std::string unversionedName (const std::string& library)            { return "lib" + library + ".so"; }

    const char* const folderSeparator = "/";

    /** dlopen finds what a library needs through the library's own search path. */
    void addToLibrarySearchPath (const std::string&) {}

    void* openLibrary (const std::string& place)
    {
        // RTLD_NOW resolves every symbol at open, so a library with missing dependencies fails
        // here rather than at a later call; RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        return dlopen (place.c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    void* findEntry (void* library, const char* name)
    {
        return dlsym (library, name);
    }

    void closeLibrary (void* library)
    {
        dlclose (library);
    }
#endif

    /** The file names tried for a role: its major versions from the newest down, then the
        unversioned name. */
    std::vector<std::string> namesFor (const std::string& library, int newestMajor, int oldestMajor)
    {
        std::vector<std::string> names;

        // For avutil (60 down to 56) on Linux this gives libavutil.so.60 through libavutil.so.56,
        // then libavutil.so: six names.
        for (int major = newestMajor; major >= oldestMajor; --major)
            names.push_back (versionedName (library, major));

        names.push_back (unversionedName (library));
        return names;
    }

    const std::vector<std::string>& fileNamesOf (FfmpegLibrary::Role role)
    {
        // Indexed by Role, so the order must follow the enum: avformat, avcodec, avutil,
        // swresample. The array is built once, on the first call.
        static const std::vector<std::string> names[FfmpegLibrary::numRoles] = {
            namesFor ("avformat", 62, 58),
            namesFor ("avcodec", 62, 58),
            namesFor ("avutil", 60, 56),
            namesFor ("swresample", 6, 3) };

        return names[role];
    }

    /** The version function and the major version this program's FFmpeg headers describe;
        libswresample's structures are never read, so any version of it will do. */
    struct AbiCheck { const char* versionFunction; unsigned int headerMajor; };

    AbiCheck abiCheckOf (FfmpegLibrary::Role role)
    {
        switch (role)
        {
            case FfmpegLibrary::avformat: return { "avformat_version", LIBAVFORMAT_VERSION_MAJOR };
            case FfmpegLibrary::avcodec:  return { "avcodec_version",  LIBAVCODEC_VERSION_MAJOR };
            case FfmpegLibrary::avutil:   return { "avutil_version",   LIBAVUTIL_VERSION_MAJOR };
            case FfmpegLibrary::swresample:
            case FfmpegLibrary::numRoles: break;
        }

        // swresample gets no version function, which matchesHeaders takes as needing no check.
        return { nullptr, 0 };
    }

    bool matchesHeaders (void* handle, FfmpegLibrary::Role role)
    {
        const auto check = abiCheckOf (role);
        if (check.versionFunction == nullptr)
            return true;

        // The version function is looked up in the library just opened, not in the table.
        const auto version = reinterpret_cast<unsigned int (*)()> (findEntry (handle, check.versionFunction));
        // FFmpeg packs versions as major << 16 | minor << 8 | micro, so shifting by 16 leaves the
        // major: 59.16.100 gives 59.
        return version != nullptr && (version() >> 16) == check.headerMajor;
    }

    template <typename Function>
    void bind (void* handle, Function& entry, const char* name)
    {
        entry = reinterpret_cast<Function> (findEntry (handle, name));
    }

    /** The program's folder, found once by the first load(), on the message thread: JUCE's own
        look-up of the executable is not safe from several threads at once, and decoder
        threads call load() too. */
    const std::string& executableFolder()
    {
        static const std::string folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                              .getParentDirectory().getFullPathName().toStdString();
        return folder;
    }
}

FfmpegLibrary& FfmpegLibrary::processWide()
{
    static FfmpegLibrary library;   // never destroyed before the process ends; never unloads
    return library;
}

// isLoaded is tested first, so later calls skip the folder look-up entirely.
bool FfmpegLibrary::load()                               { return isLoaded() || processWide().loadFrom (executableFolder(), true); }
bool FfmpegLibrary::isLoaded()                           { return processWide().hasLoaded(); }
const FfmpegFunctions& FfmpegLibrary::functions()        { return processWide().table(); }
const std::vector<std::string>& FfmpegLibrary::candidateFileNames (Role role) { return fileNamesOf (role); }

bool FfmpegLibrary::loadFrom (const std::string& firstFolder, bool useSystemPath)
{
    if (hasLoaded())
        return true;

    // On Windows this makes the folder the DLL directory, so libraries loaded from it find their
    // own dependencies there; on Linux it does nothing.
    if (! firstFolder.empty())
        addToLibrarySearchPath (firstFolder);

    // Every role is tried, even after an earlier one failed, so chosenFile reports each role's
    // result.
    for (int role = 0; role < numRoles; ++role)
        handles[(size_t) role] = openRole ((Role) role, firstFolder, useSystemPath);

    // If any role is missing, the result is false and loaded stays false; nothing is bound.
    for (auto* handle : handles)
        if (handle == nullptr)
            return false;

    bindEntries();

    const auto& f = entries;
    // These eleven entries are the ones marked required in FfmpegFunctions; the rest are tested
    // for null where they are called.
    const bool usable = f.avformat_open_input && f.avformat_find_stream_info && f.avformat_close_input
          && f.av_find_best_stream && f.av_read_frame && f.avcodec_alloc_context3 && f.avcodec_open2
          && f.avcodec_send_packet && f.avcodec_receive_frame && f.av_packet_alloc && f.av_frame_alloc;
    // The release store pairs with the acquire in hasLoaded: a thread that sees true also sees the
    // bound entries.
    loaded.store (usable, std::memory_order_release);
    return usable;
}

void* FfmpegLibrary::openRole (Role role, const std::string& firstFolder, bool useSystemPath)
{
    // Cleared first, so a role that finds nothing reports an empty name.
    chosen[(size_t) role].clear();

    for (const auto& name : fileNamesOf (role))
    {
        // For each name, the folder copy is tried before the system path. If the folder holds
        // avformat-59 and the system path holds avformat-61, then avformat-61 is chosen, because
        // names run newest first.
        std::vector<std::string> places;
        if (! firstFolder.empty())
            places.push_back (firstFolder + folderSeparator + name);
        if (useSystemPath)
            places.push_back (name);

        for (const auto& place : places)
        {
            void* handle = openLibrary (place);
            if (handle == nullptr)
                continue;

            if (! matchesHeaders (handle, role))
            {
                closeLibrary (handle);   // another major version: laid out differently, so not usable
                continue;
            }

            // The place is recorded exactly as it was passed to openLibrary.
            chosen[(size_t) role] = place;
            return handle;
        }
    }

    return nullptr;
}

void FfmpegLibrary::bindEntries()
{
    auto& f = entries;
    void* format = handles[avformat];
    bind (format, f.avformat_open_input,       "avformat_open_input");
    bind (format, f.avformat_find_stream_info, "avformat_find_stream_info");
    bind (format, f.avformat_close_input,      "avformat_close_input");
    bind (format, f.av_find_best_stream,       "av_find_best_stream");
    bind (format, f.av_read_frame,             "av_read_frame");
    bind (format, f.avformat_network_init,     "avformat_network_init");
    bind (format, f.av_find_input_format,      "av_find_input_format");
    bind (format, f.avformat_alloc_context,    "avformat_alloc_context");
    bind (format, f.avformat_version,          "avformat_version");

    // Network initialisation runs once, right after binding and before any decoder opens an input.
    if (f.avformat_network_init != nullptr)
        f.avformat_network_init();

    void* codec = handles[avcodec];
    bind (codec, f.avcodec_alloc_context3,        "avcodec_alloc_context3");
    bind (codec, f.avcodec_free_context,          "avcodec_free_context");
    bind (codec, f.avcodec_parameters_to_context, "avcodec_parameters_to_context");
    bind (codec, f.avcodec_open2,                 "avcodec_open2");
    bind (codec, f.avcodec_send_packet,           "avcodec_send_packet");
    bind (codec, f.avcodec_receive_frame,         "avcodec_receive_frame");
    bind (codec, f.av_packet_alloc,               "av_packet_alloc");
    bind (codec, f.av_packet_free,                "av_packet_free");
    bind (codec, f.av_packet_unref,               "av_packet_unref");
    bind (codec, f.avcodec_version,               "avcodec_version");

    void* util = handles[avutil];
    bind (util, f.av_frame_alloc,   "av_frame_alloc");
    bind (util, f.av_frame_free,    "av_frame_free");
    bind (util, f.av_frame_unref,   "av_frame_unref");
    bind (util, f.av_dict_set,      "av_dict_set");
    bind (util, f.av_dict_free,     "av_dict_free");
    bind (util, f.av_log_set_level, "av_log_set_level");
    bind (util, f.avutil_version,   "avutil_version");

    // AV_LOG_ERROR keeps FFmpeg's log to errors and worse.
    if (f.av_log_set_level != nullptr)
        f.av_log_set_level (AV_LOG_ERROR);
}
