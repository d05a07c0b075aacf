/*
 * Edits a configuration text in memory: finds, adds or removes one block that has a comment line
 * at each end. FindBlock gives the block's bounds as offsets and the others cut there, so the text
 * outside is kept byte for byte. Reading and writing the file is the caller's work.
 */
#include "desktop/tumbler_config.h"

namespace {

// These two lines are how an earlier block is recognised: reworded, blocks already in users' files
// would no longer be found.
constexpr char kBegin[] = "# Added by 'mediameta --desktop enable': mediameta above tumbler's video plug-ins.\n";
constexpr char kEnd[] = "# End of mediameta's block ('mediameta --desktop disable' removes it).\n";

// Where our block starts and where it ends (after its last line); npos when absent.
std::pair<size_t, size_t> FindBlock(const std::string& rc) {
    for (size_t at = 0; at < rc.size();) {
        const size_t lineEnd = rc.find('\n', at);
        const size_t next = lineEnd == std::string::npos ? rc.size() : lineEnd + 1;
        // kBegin includes its newline, so only a whole line matches.
        if (rc.compare(at, next - at, kBegin) == 0) {
            const size_t end = rc.find(kEnd, next);
            // sizeof counts the closing NUL, hence the minus 1.
            if (end != std::string::npos && rc[end - 1] == '\n') return {at, end + sizeof kEnd - 1};
            // Its end line gone, the block ends where the next group after ours starts.
            const size_t group = rc.find("\n[", next);
            // The newline before our own group's "[" lies ahead of `next`, so the search finds the
            // group after it; the + 1 keeps the newline found inside the block.
            return {at, group == std::string::npos ? rc.size() : group + 1};
        }
        at = next;
    }
    return {std::string::npos, std::string::npos};
}

}  // namespace

const std::string& TumblerBlock() {
    static const std::string block = std::string(kBegin) +
                                     "[DesktopThumbnailer]\n"
                                     "Disabled=false\n"
                                     "Priority=3\n"
                                     "Locations=\n"
                                     "Excludes=\n"
                                     "MaxFileSize=0\n" +
                                     kEnd;
    return block;
}

bool HasTumblerBlock(const std::string& rc) { return FindBlock(rc).first != std::string::npos; }

std::string WithTumblerBlock(const std::string& rc) {
    const auto [begin, end] = FindBlock(rc);
    if (begin != std::string::npos) return rc.substr(0, begin) + TumblerBlock() + rc.substr(end);
    // The mark has to begin a line to be found again, so a text ending in "a=1" without a newline
    // gets one first.
    return rc + (rc.empty() || rc.back() == '\n' ? "" : "\n") + TumblerBlock();
}

std::string WithoutTumblerBlock(const std::string& rc) {
    const auto [begin, end] = FindBlock(rc);
    if (begin == std::string::npos) return rc;
    return rc.substr(0, begin) + rc.substr(end);
}
