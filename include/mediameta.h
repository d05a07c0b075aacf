/*
 * mediameta — what a media file holds, and a still thumbnail of its video.
 *
 * A host creates an extractor, opens a file, asks its questions, closes the
 * file and deletes the extractor. Every answer is an integer or a text copied
 * into the host's buffers; no FFmpeg object crosses this interface and a host
 * needs no FFmpeg header.
 *
 * FFmpeg binding
 *   The library parses and decodes nothing itself: it drives the FFmpeg
 *   libraries of one release series, which it never links to. When the library
 *   is loaded (at program start for a host linked with it), it tries the series
 *   it knows, newest first, and binds the first whose five files and every
 *   FFmpeg function it uses are all there; that series serves the process for
 *   its life. For each series it loads five files by bare name, in this order,
 *   through the platform's standard library search: on Linux
 *   libswresample.so.R, libavcodec.so.C, libswscale.so.S, libavformat.so.F and
 *   libavutil.so.U; on Windows (32- and 64-bit) swresample-R.dll, avcodec-C.dll,
 *   swscale-S.dll, avformat-F.dll and avutil-U.dll, with the majors:
 *                    R    C    S    F    U    shipped by
 *     FFmpeg 9.x     7   63   10   63   61    Debian testing
 *     FFmpeg 8.x     6   62    9   62   60    Debian unstable (8.1)
 *     FFmpeg 7.x     5   61    8   61   59    Debian 13; the Windows DLLs' set
 *     FFmpeg 5.1     4   59    6   59   57    Debian 12
 *     FFmpeg 4.x     3   58    5   58   56    Debian 11, Ubuntu 22.04
 *   A series that lacks a file or a function is released whole before the next
 *   is tried, and files of two series are never taken together. FFmpeg 6.x
 *   (libavformat 60) and 5.0 are not among them.
 *   It is all or nothing: when no series is complete,
 *   - on Windows the DLL's attach fails, so LoadLibraryA("mediameta.dll")
 *     returns NULL (a host linked with the import library does not start).
 *     The FFmpeg DLLs must lie beside the host program (the .exe) or in a
 *     folder of its DLL search path such as one on PATH; the folder of
 *     mediameta.dll is not searched as such.
 *   - on Linux the library still loads (a constructor cannot fail dlopen) but
 *     offers no service: the FFmpeg files it had loaded are released at once,
 *     CreateMetadataExtractor returns NULL, and the other functions, given
 *     NULL, answer like an extractor with no file open.
 *   Nothing is printed in either case. The FFmpeg files are released when the
 *   library is unloaded (dlclose, FreeLibrary, process exit): delete every
 *   extractor before then; one still alive is not cleaned up.
 *   The library changes no FFmpeg setting, so FFmpeg prints its own warnings
 *   to standard error as it does by default.
 *
 * Threads
 *   Calls on one extractor must not overlap: one thread at a time (which
 *   thread does not matter). Distinct extractors share nothing but read-only
 *   state and may be used at the same time on different threads. The library
 *   takes no lock and starts no thread; FFmpeg keeps decoder worker threads
 *   for an open file's video.
 *
 * Diagnostic lines
 *   These lines, and no other text, go to standard output through printf,
 *   without prefix, each ending in "\n":
 *     "MetadataExtractor::OpenThumbnailContext(): no video stream\n"
 *         OpenMetadataExtractor opened a file without a video stream.
 *     "MetadataExtractor::GetLength(): %i %i\n"
 *         each GetLengthMetadataExtractor with a file open: the video stream
 *         index (an FFmpeg error code, negative, for a file without video)
 *         and the length in seconds, cut to 32 bits.
 *     "GetThumbnail: av_read_frame fail\n"
 *         GetThumbnail reached the end of the file, or a read failed.
 *     "GetThumbnail: avcodec_decode_video2 fail\n"
 *         GetThumbnail could not decode a packet (once per packet).
 *     "Cannot initialize the conversion context\n"
 *         GetThumbnail has a picture but cannot draw it at the asked size.
 *
 * Conventions
 *   - Truth values are 1 or 0. Failures show in the result (0, NULL, zero
 *     sizes), and OpenMetadataExtractor's also in errno; no FFmpeg error code
 *     reaches the host.
 *   - Times are whole seconds in int64_t; FFmpeg's microseconds are divided
 *     by 1000000, truncating toward zero.
 *   - Texts: every text answer fills a host buffer of MEDIAMETA_TEXT_SIZE (50)
 *     bytes: the text's bytes, then zero bytes up to the 50th; nothing is
 *     written past it. A text of 50 bytes or more is cut to at most 49 bytes,
 *     before any UTF-8 character it would split, so the buffer always holds a
 *     zero-terminated text and UTF-8 stays valid. The bytes are FFmpeg's,
 *     normally UTF-8.
 *   - Thumbnails: a canvas of width * height pixels of 4 bytes, blue, green,
 *     red, alpha (FFmpeg's AV_PIX_FMT_BGRA); rows top to bottom, each exactly
 *     width * 4 bytes with no padding: width * height * 4 bytes in all.
 *   - A NULL handle is accepted by every function and answers like an
 *     extractor with no file open.
 *   - On 32-bit Windows the functions are __stdcall (MEDIAMETA_CALL) and the
 *     DLL exports them by the decorated names given with each below, such as
 *     "_GetThumbnail@24", for GetProcAddress.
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

/* The size of every text buffer a host passes in, terminating zero included. */
#define MEDIAMETA_TEXT_SIZE 50

#ifdef __cplusplus
class MetadataExtractor;
extern "C" {
#else
typedef struct MetadataExtractor MetadataExtractor;
#endif

/* CreateMetadataExtractor() :
 *  Creates an extractor with no file open.
 *  @return : the handle, for DeleteMetadataExtractor when done;
 *            NULL when FFmpeg could not be bound (Linux, see above) or memory
 *            ran out.
 *  Windows export: _CreateMetadataExtractor@0 */
MEDIAMETA_API MetadataExtractor* MEDIAMETA_CALL CreateMetadataExtractor(void);

/* DeleteMetadataExtractor() :
 *  Closes the extractor's file, if one is open, and frees the extractor; the
 *  handle is invalid afterwards. NULL: nothing happens.
 *  Windows export: _DeleteMetadataExtractor@4 */
MEDIAMETA_API void MEDIAMETA_CALL DeleteMetadataExtractor(MetadataExtractor* handle);

/* OpenMetadataExtractor() :
 *  Opens `path` for the other calls: probes its streams, picks the best video
 *  and the best audio stream, and opens a decoder for the video. A file still
 *  open on this extractor is closed first, also when this open then fails.
 *  `path` is a zero-terminated name of a local file, never a URL: a file named
 *  "http:..." or "pipe:0" is that file, read through FFmpeg's local file
 *  protocol alone. The library opens that file and nothing else: a file that
 *  names other files — a playlist, a reference movie — gets only what it holds
 *  itself (an HLS or DASH playlist, a concat list or a movie whose media lie in
 *  other files then opens without them, or not at all), and a name such as
 *  "frame%03d.png" or "*.jpg" is that one picture, never a sequence or a
 *  wildcard over its folder. On Windows a path that
 *  is not valid UTF-8 is read in the ANSI code page and converted to UTF-8
 *  first. A file without video opens, with the "no video stream" line.
 *  @return : 1 when the file is open;
 *            0 when it cannot be opened or recognised, is no regular file (a
 *            folder, a named pipe, a socket, a device: 0 at once, without
 *            reading or waiting), its streams cannot be probed, no decoder
 *            knows its video codec or the decoder does not open, and for a
 *            NULL path or handle. The extractor then has no
 *            file open, and errno says why (for a NULL handle it is
 *            untouched): the system's reason when the file cannot be looked
 *            at or opened (ENOENT, EACCES, ENOTDIR, ...), EISDIR for a folder,
 *            ENOTSUP for a file that names other files and cannot open
 *            without them (an HLS or DASH playlist, a concat list), ENOMEM,
 *            else EINVAL (another kind of file, or not media FFmpeg reads).
 *            On Windows this is the errno of the DLL's own C runtime.
 *  A still picture (a JPEG, PNG or WebP cover) is a video of one picture,
 *  which GetThumbnail draws at any time.
 *  The stream answers (IsVideoPresent, IsAudioPresent) come from the last
 *  probe: a failure before it (a missing file) keeps the previous file's, a
 *  failure after it (no decoder) gives this file's.
 *  Windows export: _OpenMetadataExtractor@8 */
MEDIAMETA_API int32_t MEDIAMETA_CALL OpenMetadataExtractor(MetadataExtractor* handle, const char* path);

/* CloseMetadataExtractor() :
 *  Closes the open file and frees all the extractor held for it (demuxer,
 *  decoder, the scaler and picture kept between thumbnails); ends any tag
 *  walk. The stream answers stay. No file open, or NULL: nothing happens.
 *  Windows export: _CloseMetadataExtractor@4 */
MEDIAMETA_API void MEDIAMETA_CALL CloseMetadataExtractor(MetadataExtractor* handle);

/* IsVideoPresent(), IsAudioPresent() :
 *  @return : 1 when the last stream probe found a video (an audio) stream,
 *            else 0; 0 for a new extractor or NULL.
 *  They read that probe alone: after a close or a failed open they answer for
 *  the file probed last, so a file whose video no decoder knows fails to open
 *  and IsVideoPresent then answers 1.
 *  Windows exports: _IsVideoPresent@4, _IsAudioPresent@4 */
MEDIAMETA_API int32_t MEDIAMETA_CALL IsVideoPresent(MetadataExtractor* handle);
MEDIAMETA_API int32_t MEDIAMETA_CALL IsAudioPresent(MetadataExtractor* handle);

/* GetVideoSize() :
 *  Writes the video's stored width and height in pixels (before any turn or
 *  pixel aspect ratio), as its decoder was set up,
 *  to *width and *height; 0 and 0 when no video decoder is open (no file, a
 *  file without video, NULL handle). A NULL pointer is skipped.
 *  Windows export: _GetVideoSize@12 */
MEDIAMETA_API void MEDIAMETA_CALL GetVideoSize(MetadataExtractor* handle, int32_t* width, int32_t* height);

/* GetLengthMetadataExtractor() :
 *  @return : the file's duration as FFmpeg's demuxer gives it, in whole
 *            seconds truncated toward zero (5.98 s gives 5; a negative
 *            duration is passed on as computed); 0 when FFmpeg knows no
 *            duration (a raw H.264 stream, say), when no file is open, or for
 *            NULL.
 *  Prints the "MetadataExtractor::GetLength()" line on every call with a file
 *  open.
 *  Windows export: _GetLengthMetadataExtractor@4 */
MEDIAMETA_API int64_t MEDIAMETA_CALL GetLengthMetadataExtractor(MetadataExtractor* handle);

/* GetFormat() :
 *  Writes the container format's short name as FFmpeg's demuxer calls it
 *  ("matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", ...) into `name`, a
 *  buffer of MEDIAMETA_TEXT_SIZE bytes: all 50 bytes are written.
 *  @return : 1 when written;
 *            0, `name` untouched, when no file is open, when the file has no
 *            open video decoder (an audio-only file answers 0 though its
 *            container is known), or when `name` or the handle is NULL.
 *  Windows export: _GetFormat@8 */
MEDIAMETA_API int32_t MEDIAMETA_CALL GetFormat(MetadataExtractor* handle, char* name);

/* EnumMetadata() :
 *  Starts a walk over one set of tags of the open file, or restarts it from
 *  its first tag: `source` 0 the container's tags, 1 those of the video
 *  stream picked at open, 2 those of the audio stream. Another value, or a
 *  stream the file lacks, starts an empty walk. No file open, or NULL: nothing
 *  happens (opening and closing a file end any walk).
 *  A walk may go on across GetThumbnail calls. Reading the file on may make
 *  FFmpeg replace the tags (chained Ogg); the walk then goes on at the same
 *  position in the tags as they are now.
 *  Windows export: _EnumMetadata@8 */
MEDIAMETA_API void MEDIAMETA_CALL EnumMetadata(MetadataExtractor* handle, int32_t source);

/* GetNextMetadata() :
 *  Writes the walk's next tag: its key into `key` and its value into `value`,
 *  each a buffer of MEDIAMETA_TEXT_SIZE bytes, all 50 bytes of each. A walk
 *  yields every tag of its source once, in FFmpeg's order.
 *  @return : 1 when a tag was written;
 *            0 when the walk is over, empty or was never started, and for a
 *            NULL handle: key[0] and value[0] are then set to zero (empty
 *            texts) and the other bytes are untouched. Also 0 when `key` or
 *            `value` is NULL (the other one still gets its zero byte).
 *  Windows export: _GetNextMetadata@12 */
MEDIAMETA_API int32_t MEDIAMETA_CALL GetNextMetadata(MetadataExtractor* handle, char* key, char* value);

/* GetThumbnail() :
 *  Draws a picture of the video near `seconds` into `buffer`, a canvas of
 *  width * height * 4 bytes (see Conventions). Seeks to `seconds` on the
 *  file's own time line (its start time is not added; any value is allowed),
 *  reads at most 100 packets of the video stream (FFmpeg drops the other
 *  streams' packets unread; when the video is a cover picture they are read
 *  too, the cover coming first), decodes them and draws the first picture
 *  the decoder delivers, whatever its exact time (usually that of the next
 *  key frame). A seek into MPEG-TS lands between key frames: with key frames
 *  at most 100 video packets apart (4 s at 25 frames/s) every time is drawn;
 *  measured on MPEG-2 and H.264 with two audio tracks, key frames 5 s apart
 *  gave 20 of 25 times. When the file ends first, the decoder gives up the
 *  pictures it holds and the first is drawn. A file FFmpeg cannot seek by
 *  time (a raw H.264 or HEVC stream, some Matroska without index) still
 *  answers a time at or before its start with its first picture, if need be
 *  read from the file opened anew; later times give 0. The decoder refuses
 *  pictures larger than both the stream's declared size and 8192 x 8192
 *  pixels, which only a damaged stream has.
 *  The picture is drawn as a player shows it: turned upright by the stream's
 *  display matrix (to the nearest quarter turn; mirroring is not applied) and
 *  with its pixel aspect ratio (the frame's, else the stream's). It takes the
 *  full width when, so scaled, it fits the height, else the full height
 *  (fitted sides truncated to whole pixels). It is centred,
 *  an odd pixel of slack going to the right or bottom band. The bands
 *  are zero bytes (transparent black); the picture's pixels are as FFmpeg's
 *  scaler converts them (alpha 255 unless the video has its own alpha).
 *  Colours are those a player shows, as sRGB with BT.709 primaries, full range:
 *    - matrix and range are the frame's; a picture that does not say is taken
 *      as BT.709 when HD (width >= 1280 or height >= 720) and as BT.601
 *      otherwise, and as limited range, but full range in the JPEG formats
 *      (yuvj420p ...) and grey;
 *    - BT.2020 primaries (also assumed for a BT.2020 matrix or an HDR curve with
 *      primaries unsaid) are converted to BT.709 in linear light; colours
 *      outside BT.709 are moved toward the grey of their luminance until they
 *      fit, keeping hue and luminance;
 *    - SDR video keeps its own curve (decoded and encoded as BT.1886, gamma 2.4);
 *    - HDR10 (PQ) is tone-mapped with the BT.2390 curve from the source peak
 *      (the content light level's MaxCLL, else the mastering display's peak,
 *      from the frame or the container; 1000 cd/m² when neither says) onto SDR
 *      reference white at 203 cd/m² (BT.2408), the brightest channel setting
 *      the gain so that hue and saturation hold; light below the curve's knee
 *      is kept; the result is written with the sRGB curve;
 *    - HLG goes through its inverse OETF and BT.2100's OOTF for a 1000 cd/m²
 *      display, then the same curve as PQ;
 *    - an interlaced picture is drawn from its top field, scaled to the full
 *      height, so that moving edges show no combs.
 *  BT.601 SD pictures are drawn as FFmpeg's scaler converts them by default.
 *  A picture fitted to less than about 1/64 of its size along a side (a
 *  1080p video in 16 x 9) is scaled by FFmpeg in two steps, the second of
 *  which takes BT.601's matrix whatever the picture's (its range stays right).
 *  @return : 1 when drawn: all width * height * 4 bytes were written.
 *            0 otherwise, `buffer` untouched:
 *            - no line: NULL handle or buffer, no file open, no video decoder
 *              (an audio-only file), seconds * 1000000 beyond int64_t, a seek
 *              FFmpeg refuses to a time after the start, no memory for
 *              packet or frame, 100 video packets without a picture;
 *            - "GetThumbnail: av_read_frame fail": reading ended without a
 *              picture (the line also comes when a picture held by the
 *              decoder is then drawn, with result 1);
 *            - "Cannot initialize the conversion context": a picture came but
 *              cannot be drawn at this size: width or height 0 or less,
 *              width * 4 above INT_MAX, a canvas beyond the address space, a
 *              fitted side of 0 (a 600 x 5 video in 100 x 100), or a size
 *              FFmpeg's scaler refuses. The size is checked only then.
 *  A packet that fails to decode prints "GetThumbnail: avcodec_decode_video2
 *  fail" and is passed over. The scaler and a picture of the last size are
 *  kept for the next call until the file is closed.
 *  Windows export: _GetThumbnail@24 */
MEDIAMETA_API int32_t MEDIAMETA_CALL GetThumbnail(MetadataExtractor* handle, uint8_t* buffer, int64_t seconds,
                                                  int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
