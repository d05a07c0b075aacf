#pragma once

// share/thumbnailers/mediameta.thumbnailer as the package installs it, read at
// build time (packaged_entry.cpp.in).
extern const char kPackagedEntry[];
