/*
 * Reports that a file has no video, as a warning or, under strict, as an error, in words that suit
 * what was to be drawn.
 */
#include "read/no_video.h"

// The contact sheet has words of its own only under strict; otherwise it shares the thumbnail's,
// as cache entries do.
void NoVideo(const RunSettings& settings, NotDrawn what, FileReport* report) {
    const bool previews = what == NotDrawn::kPreviews, animated = what == NotDrawn::kAnimated;
    if (!settings.strict)
        report->Warn(Issue::kNoVideo, previews   ? "no video: no previews"
                                      : animated ? "no video: no animated picture"
                                                 : "no video: no thumbnail");
    else if (what == NotDrawn::kContactSheet)
        report->Error(Issue::kNoVideo, "no video for a contact sheet");
    else
        report->Error(Issue::kNoVideo, previews   ? "no video for previews"
                                       : animated ? "no video for an animated picture"
                                                  : "no video");
}
