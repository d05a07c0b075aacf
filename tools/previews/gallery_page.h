#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/file_report.h"

// A video on the gallery page: its card as its worker sent it, and the video's path.
struct GalleryEntry {
    std::string video;
    GalleryCard card;
};

// The page of `entries` for DIR/index.html: a section per folder below DIR
// (the folder of each card's page), sections in name order with DIR's own
// first, cards in the order given. Every link is relative to DIR and
// percent-encoded, every name escaped as text. It loads nothing but what it
// links to (its policy allows its own server alone), and swaps a card's still
// picture for its animation while the pointer rests on the card or the card
// has focus, once the browser has decoded the animation: a browser that
// cannot keeps the still.
std::string GalleryPageHtml(const std::string& title, const std::string& dir, const std::vector<GalleryEntry>& entries);

// Writes DIR/index.html renamed into place, with at most the read bits that
// every video of the page allows. False with `*error` (raw text) when not.
bool WriteGalleryPage(const std::string& dir, const std::vector<GalleryEntry>& entries, std::string* error);
