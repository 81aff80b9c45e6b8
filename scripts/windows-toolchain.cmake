# Cross-compiles for Windows on x86-64 with Debian's MinGW-w64 (posix thread model: the win32
# model's GCC has no std::thread or std::mutex, which JUCE needs). Used by scripts/build-windows
# for the program and for the libraries it builds from Debian's source packages.
#
# TARNOWELL_WINDOWS_PREFIX (from the environment on the first run) is the folder the
# cross-built libraries are installed in; they are found there and in MinGW's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNOWELL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNOWELL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNOWELL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNOWELL_MINGW_TRIPLET}-windres)

if(NOT TARNOWELL_WINDOWS_PREFIX)
    set(TARNOWELL_WINDOWS_PREFIX "$ENV{TARNOWELL_WINDOWS_PREFIX}" CACHE PATH "Cross-built libraries")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNOWELL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNOWELL_MINGW_TRIPLET} ${TARNOWELL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the cross-built libraries' .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TARNOWELL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# JUCE's CMake package is the host's (Debian's juce-modules-source): its module sources and its
# prebuilt juceaide, which only runs on the build machine, are what a cross build needs.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "Debian's JUCE CMake package")

# Static libraries only (zlib's libz.a, not its import library): the program needs no DLL
# besides Windows' own and FFmpeg's, which it loads itself.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
