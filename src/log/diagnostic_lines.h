// Every line the library prints. Hosts match these texts, so they are fixed as
// they stand; the function names inside them are historical and need not be
// those of the code that prints them.
#pragma once

namespace diagnostic_lines {

// A file opened without a video stream.
inline constexpr char kNoVideoStream[] = "MetadataExtractor::OpenThumbnailContext(): no video stream\n";
// Each length query of an open file: the video stream index and the seconds.
inline constexpr char kLength[] = "MetadataExtractor::GetLength(): %i %i\n";
// A thumbnail's reading ended (end of file, read error).
inline constexpr char kReadFailed[] = "GetThumbnail: av_read_frame fail\n";
// A thumbnail's packet failed to decode.
inline constexpr char kDecodeFailed[] = "GetThumbnail: avcodec_decode_video2 fail\n";
// A picture that cannot be drawn at the asked size.
inline constexpr char kNoConversionContext[] = "Cannot initialize the conversion context\n";

}  // namespace diagnostic_lines
