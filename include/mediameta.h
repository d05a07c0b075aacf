/*
 * mediameta — what a media file holds, and a still thumbnail from its video.
 *
 * The library binds FFmpeg 5.1 at run time by file name and never links to it.
 * Every answer is a plain integer or text copied into the caller's buffers.
 */
#ifndef MEDIAMETA_H
#define MEDIAMETA_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define MEDIAMETA_CALL __stdcall
#else
#define MEDIAMETA_CALL
#endif

#if defined(_WIN32)
/* The DLL's export table comes from its .def file (decorated stdcall names). */
#define MEDIAMETA_API
#else
#define MEDIAMETA_API __attribute__((visibility("default")))
#endif

#define MEDIAMETA_TEXT_SIZE 50

#ifdef __cplusplus
class MetadataExtractor;
extern "C" {
#else
typedef struct MetadataExtractor MetadataExtractor;
#endif

MEDIAMETA_API MetadataExtractor* MEDIAMETA_CALL CreateMetadataExtractor(void);
MEDIAMETA_API void MEDIAMETA_CALL DeleteMetadataExtractor(MetadataExtractor* handle);
MEDIAMETA_API int32_t MEDIAMETA_CALL OpenMetadataExtractor(MetadataExtractor* handle, const char* path);
MEDIAMETA_API void MEDIAMETA_CALL CloseMetadataExtractor(MetadataExtractor* handle);

MEDIAMETA_API int32_t MEDIAMETA_CALL IsVideoPresent(MetadataExtractor* handle);
MEDIAMETA_API int32_t MEDIAMETA_CALL IsAudioPresent(MetadataExtractor* handle);
MEDIAMETA_API void MEDIAMETA_CALL GetVideoSize(MetadataExtractor* handle, int32_t* width, int32_t* height);
MEDIAMETA_API int64_t MEDIAMETA_CALL GetLengthMetadataExtractor(MetadataExtractor* handle);
MEDIAMETA_API int32_t MEDIAMETA_CALL GetFormat(MetadataExtractor* handle, char* name);

MEDIAMETA_API void MEDIAMETA_CALL EnumMetadata(MetadataExtractor* handle, int32_t source);
MEDIAMETA_API int32_t MEDIAMETA_CALL GetNextMetadata(MetadataExtractor* handle, char* key, char* value);

MEDIAMETA_API int32_t MEDIAMETA_CALL GetThumbnail(MetadataExtractor* handle, uint8_t* buffer, int64_t seconds,
                                                  int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
