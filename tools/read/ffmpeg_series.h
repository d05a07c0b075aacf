#pragma once

#include <string>

// Which FFmpeg series the library drives in this process, as the library's
// own list names them (src/binding/entry_point_list.h). The library tells no
// host which series it bound: it is the one whose files are mapped, since the
// library releases every series it does not take.

// "FFmpeg 7.x (libavformat 61)"; empty when no series is mapped.
std::string BoundFFmpegSeries();

// Why no series can be bound, each series tried and what it lacks, newest
// first: "9.x: no libavformat.so.63; …; 5.1: libavformat.so.59 has no
// avformat_configuration". Loads and releases each series' files to see.
std::string WhyNoFFmpegSeriesBinds();
