// The picture room called directly: a picture's format from its name.
#include <gtest/gtest.h>

#include <string>

#include "picture/image_file.h"

namespace {

// ---- Picture names ----

TEST(ImageFormatTest, TheExtensionCaseAsideNamesTheFormat) {
    EXPECT_EQ(ImageFormatOf("a.png"), ImageFormat::kPng);
    EXPECT_EQ(ImageFormatOf("A.PNG"), ImageFormat::kPng);
    EXPECT_EQ(ImageFormatOf("a.JpEg"), ImageFormat::kJpeg);
    // The dot in the folder's name does not count, only the file name's own extension.
    EXPECT_EQ(ImageFormatOf("dir.webp/a.jpg"), ImageFormat::kJpeg);
    EXPECT_EQ(ImageFormatOf("a.WebP"), ImageFormat::kWebp);
    EXPECT_EQ(ImageFormatOf("-"), ImageFormat::kPng);
    // A leading dot starts a hidden name, not an extension, and a.png.txt goes by its last
    // extension, txt. Each gives an empty optional.
    for (const char* none : {"a", "a.", ".png", "a.gif", "a.png.txt", "a.pngx"})
        EXPECT_FALSE(ImageFormatOf(none)) << none;
    EXPECT_EQ(ImageFormatFor("tmp-output", "webp"), ImageFormat::kWebp);  // --format whatever the name says
    EXPECT_EQ(ImageFormatFor("a.png", "jpeg"), ImageFormat::kJpeg);
    EXPECT_EQ(LowerCaseExtension("Clip.MKV"), "mkv");
    // Only what follows the last dot is taken; with no dot the result is empty.
    EXPECT_EQ(LowerCaseExtension("archive.tar.GZ"), "gz");
    EXPECT_EQ(LowerCaseExtension("none"), "");
}

}  // namespace
