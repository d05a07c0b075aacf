/*
 * Strips the folder's trailing slashes before adding one; an empty folder gives "/name".
 */
#include "platform/path_join.h"

std::string JoinPath(const std::string& folder, const std::string& name) {
    size_t end = folder.size();
    while (end > 0 && folder[end - 1] == '/') --end;
    if (end == 0 && !folder.empty()) return "/" + name;
    return folder.substr(0, end) + "/" + name;
}
