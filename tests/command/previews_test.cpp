// Seek-bar previews without the library: cue times, sprite layout, the
// repeat rule, the WebVTT text and the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "picture/sprite_sheet.h"
#include "previews/preview_page.h"
#include "previews/preview_plan.h"
#include "previews/webvtt.h"

namespace {

// Cues must tile [0, length + 1 s] without gap or overlap, pictures inside
// their cue: the library's length is cut to whole seconds.
void ExpectContiguous(const std::vector<PreviewCue>& cues, int64_t lengthSeconds) {
    // A fatal failure returns from this helper only, not from the calling test. It is needed here
    // because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.front().startMs, 0);
    // The cut-off fraction is less than a second, so one second more is sure to cover it: 600 s
    // must end at 601000 ms.
    EXPECT_EQ(cues.back().endMs, (lengthSeconds + 1) * 1000);
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_LT(cues[i].startMs, cues[i].endMs) << i;
        if (i > 0) EXPECT_EQ(cues[i].startMs, cues[i - 1].endMs) << i;
        // The picture's second is the cue's start rounded down, as 14285 ms gives 14, so it can
        // lie up to 999 ms before the cue.
        EXPECT_EQ(cues[i].pictureSeconds, cues[i].startMs / 1000) << i;
        if (i > 0) EXPECT_GE(cues[i].pictureSeconds, cues[i - 1].pictureSeconds) << i;
    }
}

// The count expected is length / every rounded up, and the last start is (cues - 1) * every in
// milliseconds: 605 s every 10 s gives 61 cues, the last from 600000.
struct EveryCase {
    int64_t length, every;
    size_t cues;
    int64_t lastStartMs;
};

class CuesEveryTest : public testing::TestWithParam<EveryCase> {};

TEST_P(CuesEveryTest, CoverTheLengthContiguously) {
    const EveryCase& c = GetParam();
    const auto cues = CuesEvery(c.length, c.every);
    ASSERT_EQ(cues.size(), c.cues);
    ExpectContiguous(cues, c.length);
    EXPECT_EQ(cues.back().startMs, c.lastStartMs);
}

INSTANTIATE_TEST_SUITE_P(Previews, CuesEveryTest,
                         testing::Values(EveryCase{600, 10, 60, 590000},  // an exact multiple: no empty last cue
                                         EveryCase{605, 10, 61, 600000},  // the last cut short
                                         EveryCase{3, 10, 1, 0},          // shorter than one span
                                         EveryCase{1, 1, 1, 0}, EveryCase{3601, 1, 3601, 3600000}));

// A video's real length, the whole seconds the library gives of it, and how
// the previews are spread: the last cue must reach the video's end, and go no
// further than the next whole second.
struct EndCase {
    const char* name;
    int64_t realMs;
    // A count above 0 picks CuesByCount and leaves every unused; a count of 0 picks CuesEvery.
    int64_t every, count;
    int64_t lastStartMs;
};

class LastCueTest : public testing::TestWithParam<EndCase> {};

TEST_P(LastCueTest, EndsAtTheNextWholeSecond) {
    const EndCase& c = GetParam();
    // Integer division cuts the length as the library does: 179867 ms becomes 179 s, and the last
    // cue must then end at 180000 ms, past the real end.
    const int64_t librarySeconds = c.realMs / 1000;
    const auto cues = c.count > 0 ? CuesByCount(librarySeconds, c.count) : CuesEvery(librarySeconds, c.every);
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.back().startMs, c.lastStartMs);
    EXPECT_GE(cues.back().endMs, c.realMs);
    EXPECT_EQ(cues.back().endMs, (librarySeconds + 1) * 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Previews, LastCueTest,
    testing::Values(EndCase{"Fractional", 179867, 10, 0, 170000}, EndCase{"JustBeforeASecond", 5999, 2, 0, 4000},
                    EndCase{"Whole", 180000, 10, 0, 170000}, EndCase{"FractionalByCount", 179867, 0, 4, 134250},
                    EndCase{"ShorterThanASpan", 3500, 10, 0, 0}, EndCase{"OneSecondByCount", 1400, 0, 5, 0}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(Previews, UnknownLengthGivesNoCues) {
    // No cue at all, not even one for the extra second that a known length gets at its end.
    EXPECT_TRUE(CuesEvery(0, 10).empty());
    EXPECT_TRUE(CuesByCount(0, 10).empty());
}

TEST(Previews, CountSpreadsEqualSpansAndNeverMoreThanOnePerSecond) {
    const auto cues = CuesByCount(100, 7);
    ASSERT_EQ(cues.size(), 7u);
    ExpectContiguous(cues, 100);
    // Spans divide the length itself, without the extra second: 100000 / 7 is 14285.7, cut to
    // 14285. The added second goes to the last cue alone.
    EXPECT_EQ(cues[1].startMs, 14285);
    EXPECT_EQ(cues[1].pictureSeconds, 14);
    // A hundred previews of five seconds would share whole seconds, so the count is held to five.
    const auto capped = CuesByCount(5, 100);
    ASSERT_EQ(capped.size(), 5u);
    ExpectContiguous(capped, 5);
}

TEST(Previews, SpritesFillRowsThenSheetsAndTheLastSheetIsCut) {
    // Three columns by two rows of 16x9 tiles, so six pictures fill a sheet and 14 need three
    // sheets.
    const SpriteGrid grid{3, 2, 16, 9};
    EXPECT_EQ(SheetCount(grid, 14), 3u);
    EXPECT_EQ(SheetCount(grid, 12), 2u);
    // Places count from 0. Index 4 is column 1 of row 1, so (16, 9); index 13 is slot 13 - 2 * 6 =
    // 1 of sheet 2, so (16, 0).
    const SpritePlace fifth = PlaceOf(grid, 4), seventh = PlaceOf(grid, 6), last = PlaceOf(grid, 13);
    EXPECT_EQ((std::vector<int>{int(fifth.sheet), fifth.x, fifth.y}), (std::vector<int>{0, 16, 9}));
    EXPECT_EQ((std::vector<int>{int(seventh.sheet), seventh.x, seventh.y}), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ((std::vector<int>{int(last.sheet), last.x, last.y}), (std::vector<int>{2, 16, 0}));
    const auto size = [&](size_t sheet, size_t pictures) {
        const SheetSize s = SizeOfSheet(grid, sheet, pictures);
        return std::vector<int>{s.width, s.height};
    };
    EXPECT_EQ(size(0, 14), (std::vector<int>{48, 18}));  // full
    // 14 - 2 * 6 leaves two pictures, so the sheet is cut to two columns and one row.
    EXPECT_EQ(size(2, 14), (std::vector<int>{32, 9}));   // two pictures
    // Once a second row is begun the sheet keeps its full width, though two places in that row
    // stay empty.
    EXPECT_EQ(size(0, 4), (std::vector<int>{48, 18}));   // a row and one more
    EXPECT_EQ(size(0, 1), (std::vector<int>{16, 9}));
}

struct TimeCase {
    int64_t ms;
    const char* text;
};

class VttTimeTest : public testing::TestWithParam<TimeCase> {};

// Hours have at least two digits and grow when needed: 360000000 ms is written as 100:00:00.000,
// with no wrap into days.
TEST_P(VttTimeTest, IsHoursMinutesSecondsMilliseconds) { EXPECT_EQ(FormatVttTime(GetParam().ms), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Previews, VttTimeTest,
                         testing::Values(TimeCase{0, "00:00:00.000"}, TimeCase{999, "00:00:00.999"},
                                         TimeCase{61001, "00:01:01.001"}, TimeCase{3599999, "00:59:59.999"},
                                         TimeCase{36000000, "10:00:00.000"}, TimeCase{360000000, "100:00:00.000"}));

TEST(Previews, NamesBecomeUrlsThatNothingInThemCanBreak) {
    EXPECT_EQ(UrlSegment("clip.mkv-0.jpg"), "clip.mkv-0.jpg");
    EXPECT_EQ(UrlSegment("a b#1?x=%.mkv"), "a%20b%231%3Fx%3D%25.mkv");
    EXPECT_EQ(UrlSegment("caf\xc3\xa9/\xff"), "caf%C3%A9%2F%FF");  // a slash inside a name stays inside it
    // UrlPath escapes each name but keeps the slashes between them, where UrlSegment above turns a
    // slash into %2F.
    EXPECT_EQ(UrlPath("../films/a b.mkv"), "../films/a%20b.mkv");
}

TEST(Previews, TrackNamesEachCuesSheetAndRegion) {
    // Two tiles a sheet, so the third cue moves on to the second name, and its region starts again
    // at 0,0.
    const SpriteGrid grid{2, 1, 160, 90};
    const std::vector<PreviewCue> cues = {{0, 10000, 0}, {10000, 20000, 10}, {20000, 25000, 20}};
    // The sheet names arrive already escaped and are written as given; escaping them again would
    // turn %20 into %2520.
    EXPECT_EQ(WebVttText(cues, grid, {"a%20b-0.jpg", "a%20b-1.jpg"}, "mediameta previews"),
              "WEBVTT\n\n"
              "NOTE mediameta previews\n\n"
              "00:00:00.000 --> 00:00:10.000\na%20b-0.jpg#xywh=0,0,160,90\n\n"
              "00:00:10.000 --> 00:00:20.000\na%20b-0.jpg#xywh=160,0,160,90\n\n"
              "00:00:20.000 --> 00:00:25.000\na%20b-1.jpg#xywh=0,0,160,90\n\n");
}

// Tiles of one grey level each, to read back which picture went where.
Canvas Tile(uint8_t level) {
    Canvas tile(2, 1);
    // Each fourth byte is alpha and stays 255; the three colour bytes take the level, so any one
    // of them identifies the tile.
    for (size_t i = 0; i < tile.pixels.size(); ++i) tile.pixels[i] = i % 4 == 3 ? 255 : level;
    return tile;
}

// Reads the first byte of each tile's left pixel, row by row. The step of 2 is the width of a
// Tile, and the two must change together.
std::vector<uint8_t> LevelsOf(const Canvas& sheet) {
    std::vector<uint8_t> levels;
    for (int y = 0; y < sheet.height; ++y)
        for (int x = 0; x < sheet.width; x += 2) levels.push_back(sheet.pixels[(size_t(y) * sheet.width + x) * 4]);
    return levels;
}

// sheets holds the levels expected on each sheet handed out, and repeated the indexes of pictures
// that were filled in or equal to the one before.
struct RepeatCase {
    const char* name;
    std::vector<int> levels;  // 0: not drawn
    std::vector<std::vector<uint8_t>> sheets;
    std::vector<size_t> repeated;
};

class RepeatRule : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatRule, AMissingPictureShowsTheOneBeforeItAndNoneStaysBlack) {
    const RepeatCase& c = GetParam();
    std::vector<std::vector<uint8_t>> sheets;
    // Two by two tiles a sheet. The builder is told the number of pictures beforehand, so it can
    // tell which Add is the last and hand out a short sheet then; the test makes no closing call.
    SpriteSheetBuilder builder(2, 2, c.levels.size(), [&](size_t sheet, const Canvas& pixels) {
        // Sheets must arrive in order, each once: the index has to equal the number already
        // received.
        EXPECT_EQ(sheet, sheets.size());
        sheets.push_back(LevelsOf(pixels));
        return true;
    });
    for (const int level : c.levels) {
        const Canvas tile = Tile(uint8_t(level));
        // A null pointer reports a picture that could not be drawn. It must still be added, or
        // each later picture would move up one place and no longer match its cue.
        EXPECT_TRUE(builder.Add(level == 0 ? nullptr : &tile));
    }
    EXPECT_EQ(sheets, c.sheets);
    EXPECT_EQ(builder.repeated(), c.repeated);
}

// In EqualPicturesRepeat the last 10 is not a repeat, since only the picture directly before it,
// 20, is compared. With MissingAtTheStart no sheet can go out until 60 arrives, which then fills
// both. With nothing drawn, no sheet is handed out at all.
INSTANTIATE_TEST_SUITE_P(
    Previews, RepeatRule,
    testing::Values(RepeatCase{"AllDrawn", {10, 20, 30, 40, 50}, {{10, 20, 30, 40}, {50}}, {}},
                    RepeatCase{"GapsRepeatTheOneBefore", {10, 0, 0, 40, 0}, {{10, 10, 10, 40}, {40}}, {1, 2, 4}},
                    // Refused seeks at the start: the first picture drawn fills in, across a sheet.
                    RepeatCase{"MissingAtTheStart", {0, 0, 0, 0, 0, 60}, {{60, 60, 60, 60}, {60, 60}}, {0, 1, 2, 3, 4}},
                    RepeatCase{"NoneDrawn", {0, 0, 0}, {}, {0, 1, 2}},
                    // A later time that gave the same key frame: equal pixels, however it was drawn.
                    RepeatCase{
                        "EqualPicturesRepeat", {10, 10, 0, 10, 20, 10}, {{10, 10, 10, 10}, {20, 10}}, {1, 2, 3}}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

TEST(Previews, ASheetRefusedStopsTheBuild) {
    // With one tile a sheet the first Add completes a sheet, so the callback's false must come
    // back from that same call.
    SpriteSheetBuilder builder(1, 1, 3, [](size_t, const Canvas&) { return false; });
    const Canvas tile = Tile(9);
    EXPECT_FALSE(builder.Add(&tile));
}

TEST(Previews, PageShowsAnyNameAsTextAndLinksOnlyWhatItIsGiven) {
    // The title is raw text, with markup, both kinds of quote and a control character; the three
    // links are already escaped and must reach the page unchanged.
    const std::string page = PreviewPageHtml({"<b>\"x\" & 'y'\x1b.mkv</b>", "../%3Cb%3E.mkv", "x.vtt", "../plyr/"});
    // The escape character \x1b is not allowed in HTML even as a reference, so U+FFFD, the bytes
    // EF BF BD, stands in its place.
    EXPECT_NE(page.find("<title>&lt;b&gt;&quot;x&quot; &amp; &#x27;y&#x27;\xEF\xBF\xBD.mkv&lt;/b&gt;</title>"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("src=\"../%3Cb%3E.mkv\" data-previews=\"x.vtt\""), std::string::npos);
    EXPECT_NE(page.find("<script src=\"../plyr/plyr.min.js\">"), std::string::npos);
    EXPECT_EQ(page.find("://"), std::string::npos);  // no address of another server: nothing from the network
    EXPECT_NE(page.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(page.find("img-src 'self' data:"), std::string::npos);
    // A title is put in as text after the links, never read as one of them.
    EXPECT_NE(PreviewPageHtml({"{{sheets}}{{video}}", "v.mkv", "v.vtt", "plyr/"}).find("<h1>{{sheets}}{{video}}</h1>"),
              std::string::npos);
}

TEST(Previews, PageAdmitsImagesFromTheSheetsOriginAlone) {
    const std::string page = PreviewPageHtml({"v.mkv", "v.mkv", "v.vtt", "plyr/", "https://media.example:8443"});
    // The origin goes between 'self' and data:. When none is given, as in the test above, data:
    // follows 'self' directly.
    EXPECT_NE(page.find("; img-src 'self' https://media.example:8443 data: blob:;"), std::string::npos);
    // The first and last finds agree only if the origin occurs once, so no other directive,
    // script-src among them, admits it.
    EXPECT_EQ(page.find("https://media.example:8443"), page.rfind("https://media.example:8443"));  // there alone
}

struct OriginCase {
    const char* name;
    const char* baseUrl;
    // An empty string is not a refusal: it means the sheets come from the page's own server and
    // the policy needs no further origin.
    const char* origin;  // nullptr: refused
};

class SheetOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(SheetOriginTest, IsWhatThePolicyNamesOrRefused) {
    const std::optional<std::string> origin = SheetOrigin(GetParam().baseUrl);
    // The null case has to be split off first, because building a std::string from nullptr is
    // undefined.
    if (GetParam().origin == nullptr)
        EXPECT_FALSE(origin) << *origin;
    else
        EXPECT_EQ(origin, std::optional<std::string>(GetParam().origin));
}

INSTANTIATE_TEST_SUITE_P(
    Previews, SheetOriginTest,
    testing::Values(OriginCase{"Https", "https://media.example/trick/", "https://media.example"},
                    OriginCase{"PortAndCapitals", "HTTP://127.0.0.1:8001/a/b/", "http://127.0.0.1:8001"},
                    OriginCase{"NoPath", "https://media.example", "https://media.example"},
                    OriginCase{"UserInfoIsNotTheHost", "https://me:pw@media.example/x/", "https://media.example"},
                    OriginCase{"SchemeRelative", "//cdn.example:81/t/", "cdn.example:81"},
                    OriginCase{"PathOnThePagesServer", "/trick/", ""}, OriginCase{"RelativePath", "sheets/", ""},
                    OriginCase{"Empty", "", ""},
                    OriginCase{"DirectiveInjected", "https://a.example;script-src/", nullptr},
                    OriginCase{"QuoteInjected", "https://a.example'/", nullptr},
                    OriginCase{"Ipv6", "http://[::1]:8000/", nullptr},
                    OriginCase{"BackslashMovesTheHost", "https://a.example\\@b.example/", nullptr},
                    OriginCase{"BackslashesAsSlashes", "\\\\b.example/", nullptr},
                    OriginCase{"NoHost", "file:///srv/trick/", nullptr}, OriginCase{"NotAWebUrl", "data:,", nullptr},
                    OriginCase{"SchemeRelativeWithoutHost", "///trick/", nullptr}),
    [](const testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

}  // namespace
