#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <array>
#include <atomic>
#include <string>
#include <vector>

/** The FFmpeg entry points the decoders call, bound by name when the program runs.
    Each member has the prototype of the FFmpeg function of the same name; a null member was
    not found. Callers test an optional entry for null before they call it. */
struct FfmpegFunctions
{
    // libavformat
    decltype (&::avformat_open_input)        avformat_open_input        = nullptr;
    decltype (&::avformat_find_stream_info)  avformat_find_stream_info  = nullptr;
    decltype (&::avformat_close_input)       avformat_close_input       = nullptr;
    decltype (&::av_find_best_stream)        av_find_best_stream        = nullptr;
    decltype (&::av_read_frame)              av_read_frame              = nullptr;
    decltype (&::avformat_network_init)      avformat_network_init      = nullptr;   // optional
    decltype (&::av_find_input_format)       av_find_input_format       = nullptr;   // optional
    decltype (&::avformat_alloc_context)     avformat_alloc_context     = nullptr;   // optional
    decltype (&::avformat_version)           avformat_version           = nullptr;

    // libavcodec
    decltype (&::avcodec_alloc_context3)        avcodec_alloc_context3        = nullptr;
    decltype (&::avcodec_free_context)          avcodec_free_context          = nullptr;   // optional
    decltype (&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;   // optional
    decltype (&::avcodec_open2)                 avcodec_open2                 = nullptr;
    decltype (&::avcodec_send_packet)           avcodec_send_packet           = nullptr;
    decltype (&::avcodec_receive_frame)         avcodec_receive_frame         = nullptr;
    decltype (&::av_packet_alloc)               av_packet_alloc               = nullptr;
    decltype (&::av_packet_free)                av_packet_free                = nullptr;   // optional
    decltype (&::av_packet_unref)               av_packet_unref               = nullptr;   // optional
    decltype (&::avcodec_version)               avcodec_version               = nullptr;

    // libavutil
    decltype (&::av_frame_alloc)   av_frame_alloc   = nullptr;
    decltype (&::av_frame_free)    av_frame_free    = nullptr;   // optional
    decltype (&::av_frame_unref)   av_frame_unref   = nullptr;   // optional
    decltype (&::av_dict_set)      av_dict_set      = nullptr;   // optional
    decltype (&::av_dict_free)     av_dict_free     = nullptr;   // optional
    decltype (&::av_log_set_level) av_log_set_level = nullptr;   // optional
    decltype (&::avutil_version)   avutil_version   = nullptr;
};

/** Finds the FFmpeg libraries when the program runs and binds the entry points the decoders
    need into one process-wide table. The program is never linked against FFmpeg: without the
    libraries it still runs, and streams simply cannot be played.

    Each library is looked for under a list of file names, newest major version first and the
    unversioned name last; each name first in the executable's folder, then through the
    system's search path. A library whose major version differs from the FFmpeg headers this
    program was built with is skipped, because the decoders read FFmpeg's structures through
    those headers. Libraries stay loaded until the process ends.

    The process-wide object is reached through the static functions. Separate instances
    (loadFrom) exist so the search rules can be exercised on other folders.
*/
class FfmpegLibrary
{
public:
    enum Role { avformat, avcodec, avutil, swresample, numRoles };

    /** Makes FFmpeg usable if it can; true when the table is usable. Cheap after a success.
        The first call is made on the message thread before any decoder thread exists. */
    static bool load();

    /** True once a load() has succeeded; never loads anything. */
    static bool isLoaded();

    /** The process-wide entry-point table (only to be used once load() has succeeded). */
    static const FfmpegFunctions& functions();

    /** The file names tried for a role, in order. */
    static const std::vector<std::string>& candidateFileNames (Role role);

    FfmpegLibrary() = default;
    FfmpegLibrary (const FfmpegLibrary&) = delete;
    FfmpegLibrary& operator= (const FfmpegLibrary&) = delete;

    /** Loads this instance from firstFolder, and then through the system's search path if
        useSystemPath is set. Cheap after a success. */
    bool loadFrom (const std::string& firstFolder, bool useSystemPath);

    bool hasLoaded() const noexcept                    { return loaded.load (std::memory_order_acquire); }
    const FfmpegFunctions& table() const noexcept      { return entries; }

    /** The file that was loaded for a role ("folder/name" or just the name when it came
        through the search path); empty if none. */
    const std::string& chosenFile (Role role) const    { return chosen[(size_t) role]; }

private:
    static FfmpegLibrary& processWide();

    void* openRole (Role role, const std::string& firstFolder, bool useSystemPath);
    void bindEntries();

    std::atomic<bool> loaded { false };
    std::array<void*, numRoles> handles {};
    std::array<std::string, numRoles> chosen;
    FfmpegFunctions entries;
};
