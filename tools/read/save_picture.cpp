#include "read/save_picture.h"

#include <cerrno>
#include <cstring>

#include "output/safe_write.h"
#include "output/write_all.h"
#include "picture/image_file.h"

bool SavePicture(const Canvas& canvas, bool keepAlpha, const RunSettings& settings, int pictureFd, Picture* picture,
                 FileReport* report) {
    std::string error;
    const std::optional<ImageFormat> format = ImageFormatFor(picture->path, settings.format);
    std::vector<uint8_t> bytes;
    if (!format) {
        error = "unknown picture format";
    } else {
        bytes = EncodeImage(*format, canvas.pixels.data(), canvas.width, canvas.height, keepAlpha, settings.quality,
                            &error);
    }
    bool saved = false;
    if (!bytes.empty() && picture->path == "-") {
        saved = WriteAll(pictureFd, bytes.data(), bytes.size());
        if (!saved) error = std::strerror(errno);
    } else if (!bytes.empty()) {
        saved = WriteHelperOutput(picture->path, bytes, &error);
    }
    if (!saved) {
        report->errors.push_back("could not write " + picture->path + ": " + error);
        return false;
    }
    picture->width = canvas.width;
    picture->height = canvas.height;
    picture->written = true;
    return true;
}
