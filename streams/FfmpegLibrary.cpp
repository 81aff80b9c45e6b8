#include "FfmpegLibrary.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>

namespace
{
    // The platform's shared-library names, newest major version first, unversioned name last.
    const std::vector<std::string>& fileNamesOf (FfmpegLibrary::Role role)
    {
        static const std::vector<std::string> names[FfmpegLibrary::numRoles] = {
            { "libavformat.so.62", "libavformat.so.61", "libavformat.so.60", "libavformat.so.59",
              "libavformat.so.58", "libavformat.so" },
            { "libavcodec.so.62", "libavcodec.so.61", "libavcodec.so.60", "libavcodec.so.59",
              "libavcodec.so.58", "libavcodec.so" },
            { "libavutil.so.60", "libavutil.so.59", "libavutil.so.58", "libavutil.so.57",
              "libavutil.so.56", "libavutil.so" },
            { "libswresample.so.6", "libswresample.so.5", "libswresample.so.4", "libswresample.so.3",
              "libswresample.so" } };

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

        return { nullptr, 0 };
    }

    bool matchesHeaders (void* handle, FfmpegLibrary::Role role)
    {
        const auto check = abiCheckOf (role);
        if (check.versionFunction == nullptr)
            return true;

        const auto version = reinterpret_cast<unsigned int (*)()> (dlsym (handle, check.versionFunction));
        return version != nullptr && (version() >> 16) == check.headerMajor;
    }

    template <typename Function>
    void bind (void* handle, Function& entry, const char* name)
    {
        entry = reinterpret_cast<Function> (dlsym (handle, name));
    }

    std::string executableFolder()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getParentDirectory().getFullPathName().toStdString();
    }
}

FfmpegLibrary& FfmpegLibrary::processWide()
{
    static FfmpegLibrary library;   // never destroyed before the process ends; never unloads
    return library;
}

bool FfmpegLibrary::load()                               { return processWide().loadFrom (executableFolder(), true); }
bool FfmpegLibrary::isLoaded()                           { return processWide().hasLoaded(); }
const FfmpegFunctions& FfmpegLibrary::functions()        { return processWide().table(); }
const std::vector<std::string>& FfmpegLibrary::candidateFileNames (Role role) { return fileNamesOf (role); }

bool FfmpegLibrary::loadFrom (const std::string& firstFolder, bool useSystemPath)
{
    if (hasLoaded())
        return true;

    for (int role = 0; role < numRoles; ++role)
        handles[(size_t) role] = openRole ((Role) role, firstFolder, useSystemPath);

    for (auto* handle : handles)
        if (handle == nullptr)
            return false;

    bindEntries();

    const auto& f = entries;
    const bool usable = f.avformat_open_input && f.avformat_find_stream_info && f.avformat_close_input
          && f.av_find_best_stream && f.av_read_frame && f.avcodec_alloc_context3 && f.avcodec_open2
          && f.avcodec_send_packet && f.avcodec_receive_frame && f.av_packet_alloc && f.av_frame_alloc;
    loaded.store (usable, std::memory_order_release);
    return usable;
}

void* FfmpegLibrary::openRole (Role role, const std::string& firstFolder, bool useSystemPath)
{
    chosen[(size_t) role].clear();

    for (const auto& name : fileNamesOf (role))
    {
        std::vector<std::string> places;
        if (! firstFolder.empty())
            places.push_back (firstFolder + "/" + name);
        if (useSystemPath)
            places.push_back (name);

        for (const auto& place : places)
        {
            void* handle = dlopen (place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                continue;

            if (! matchesHeaders (handle, role))
            {
                dlclose (handle);   // another major version: laid out differently, so not usable
                continue;
            }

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

    if (f.av_log_set_level != nullptr)
        f.av_log_set_level (AV_LOG_ERROR);
}
