#pragma once

#include <string>

// `folder`/`name` with one slash between them, however many `folder` ends in
// ("/usr/share/" and "thumbnailers": "/usr/share/thumbnailers"); "/" stays the root.
std::string JoinPath(const std::string& folder, const std::string& name);
