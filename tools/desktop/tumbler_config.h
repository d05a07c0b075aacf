#pragma once

// tumbler (Xfce's thumbnailer service) ranks its own video plug-ins above the
// .thumbnailer entries it reads; a [DesktopThumbnailer] group in the user's
// tumbler.rc with a higher priority reverses that. Our group is kept between
// two comment lines of its own, so that it can be replaced or removed without
// touching what the user wrote around it.
#include <string>

// The block, comment lines included.
const std::string& TumblerBlock();

bool HasTumblerBlock(const std::string& rc);
// `rc` with our block replaced, or added at its end (after the user's own
// groups, so that its keys win over theirs).
std::string WithTumblerBlock(const std::string& rc);
// `rc` with our block's lines taken out and nothing else changed.
std::string WithoutTumblerBlock(const std::string& rc);
