// The only place that knows how this platform loads libraries and tells the
// library it was attached or detached. Everything else is shared.
#pragma once

#include <string>

using LibraryHandle = void*;

// Loads a library by bare file name through the platform's standard search.
LibraryHandle LoadLibraryFile(const char* fileName);
void* FindLibraryEntry(LibraryHandle library, const char* name);
void ReleaseLibraryFile(LibraryHandle library);

// An FFmpeg library's file name on this platform, from its stem and major
// (binding/entry_point_list.h): "avformat" and 61 make "avformat-61.dll" on
// Windows, "libavformat.so.61" on Linux.
#if defined(_WIN32)
#define MEDIA_LIBRARY_FILE_FORMAT "%s-%d.dll"
#else
#define MEDIA_LIBRARY_FILE_FORMAT "lib%s.so.%d"
#endif

// The URL by which the demuxer reads the local file at hostPath, and nothing
// else ("file:" and the path, in UTF-8 on Windows); empty when hostPath names
// no regular file (missing, a folder, a named pipe, a socket, a device), with
// the reason in *error: the system's errno of the look-up (ENOENT, EACCES ...),
// EISDIR for a folder, EINVAL for another kind of file.
std::string DemuxerUrl(const char* hostPath, int* error);
