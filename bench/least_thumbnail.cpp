// The least a thumbnailer process can do, FFmpeg linked in: open, seek, decode
// the first picture, scale it; nothing written. bench/peers.py times it per
// file beside the tools:
//   least_thumbnail FILE SECONDS WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "direct_thumbnailer.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE SECONDS WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    DirectThumbnailer direct;
    Work work;
    const bool drawn = direct.Open(argv[1], Threading::kSliceAuto) && direct.Seek(std::atoll(argv[2])) &&
                       direct.DecodeFirstPicture(&work) && direct.Scale(std::atoi(argv[3]), std::atoi(argv[4]));
    return drawn ? 0 : 1;
}
