/*
 * Gets finished pictures out to a file or, for the path "-", to an open descriptor, and notes the
 * outcome in the Picture record. SavePicture encodes a canvas and passes the bytes to
 * WritePictureBytes, which also takes bytes that are already encoded. A failure in either ends as
 * one kNotWritten error in the report and a false return. KeepExisting writes nothing: it tells a
 * caller such as DrawThumbnail that the work can be skipped.
 */
#include "read/save_picture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    // An unknown format and a failed encoding both arrive here as empty bytes, with the reason in
    // `error`.
    if (bytes.empty()) {
        report->Error(Issue::kNotWritten, "could not write " + picture->path + ": " + error);
        return false;
    }
    if (!WritePictureBytes(bytes, settings, pictureFd, picture, report)) return false;
    // Only after a successful write does the canvas's real size replace the size asked for.
    picture->width = canvas.width;
    picture->height = canvas.height;
    return true;
}

bool WritePictureBytes(const std::vector<uint8_t>& bytes, const RunSettings& settings, int pictureFd, Picture* picture,
                       FileReport* report) {
    std::string error;
    bool saved = false;
    if (picture->path == "-") {
        saved = WriteAll(pictureFd, bytes.data(), bytes.size());
        if (!saved) error = std::strerror(errno);
    } else {
        struct stat video {
        }, there{};
        const WriteRoot root{settings.outDir};  // empty for --thumbnail and --sheet: the paths are the user's
        const mode_t mode = ModeOfFileFrom(report->path);
        // Device and inode are compared, not names, so a link to the video or another spelling of
        // its path is refused too. A destination that does not exist fails its stat and goes on to
        // be written.
        if (stat(report->path.c_str(), &video) == 0 && stat(picture->path.c_str(), &there) == 0 &&
            there.st_dev == video.st_dev && there.st_ino == video.st_ino)
            error = "it is the file being read";
        else if (settings.inPlace)
            saved = WriteHelperOutput(root, picture->path, bytes, mode, &error);
        else
            saved = WriteFileAtomically(root, picture->path, bytes.data(), bytes.size(), mode, &error);
    }
    if (!saved) {
        // A reader that went away (| head) is no fault of the file.
        if (picture->path == "-" && error == std::strerror(EPIPE)) error = "standard output was closed";
        report->Error(Issue::kNotWritten, "could not write " + picture->path + ": " + error);
        return false;
    }
    picture->written = true;
    return true;
}

bool KeepExisting(bool keepExisting, const std::string& path, Picture* picture) {
    std::error_code ignored;
    // Links are not followed, so a dangling one counts as there; a path whose status cannot be
    // read counts as absent.
    if (!keepExisting || !std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return false;
    picture->kept = true;
    const auto there = ReadImageSize(path);
    picture->width = there ? there->first : 0;
    picture->height = there ? there->second : 0;
    return true;
}
