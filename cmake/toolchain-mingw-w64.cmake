# What both Windows cross builds share; included by the toolchain files, which
# set MINGW_TRIPLE, MINGW_WINE (the Wine loader for its programs) and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The win32 threading variant: with the posix one, libstdc++ pulls in
# libwinpthread-1.dll even under -static-libstdc++. The library runs no
# threads and takes no locks, so it loses nothing (GCC 12's win32 variant
# lacks std::thread and std::mutex).
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Search only the mingw sysroot, plus any prefix given with
# -DCMAKE_FIND_ROOT_PATH=..., for headers and libraries, never the Linux host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not answer with the Linux host's .pc files either.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
    set(ENV{PKG_CONFIG_LIBDIR} /usr/${MINGW_TRIPLE}/lib/pkgconfig)
endif()

# Built programs run under Wine, e.g. for try_run and ctest.
find_program(WINE_EXECUTABLE ${MINGW_WINE} PATHS /usr/lib/wine)
if(WINE_EXECUTABLE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()

# Keep the GCC runtime inside each binary so it imports only Windows' DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
