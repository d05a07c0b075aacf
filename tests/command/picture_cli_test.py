"""The mediameta command's pictures, decoded back with Pillow: which time a
thumbnail comes from, its size and format, and what a contact sheet shows.

Run by ctest with Debian's /usr/bin/python3 (numpy, Pillow, pytest);
MEDIAMETA_COMMAND and MEDIAMETA_FIXTURES say where the command and the
generated media are."""
import io
import json
import os
import shutil
import subprocess

import numpy
import pytest
from PIL import Image
from conftest import COMMAND, fixture, run  # noqa: E402



def report(*arguments):
    """The JSON report of one file; the run must succeed."""
    result = run("--json", "--quiet", *arguments)
    assert result.returncode == 0, result.stderr.decode()
    return json.loads(result.stdout)[0]


def luminance(image):
    """Rec. 601 luminance of the pixels that are not transparent bands."""
    rgba = numpy.asarray(image.convert("RGBA"), dtype=numpy.float64)
    shown = rgba[rgba[..., 3] > 0]
    return 0.299 * shown[:, 0] + 0.587 * shown[:, 1] + 0.114 * shown[:, 2]


# ---- Which time a thumbnail comes from ----


def test_representative_pick_passes_over_a_black_opening(tmp_path):
    # 1/3 (3 s) and 10% (0 s) of nine seconds are black; 1/2 (4 s) is the pattern.
    thumbnail = report("-o", tmp_path / "t.png", fixture("blackopen.mp4"))["thumbnail"]
    assert (thumbnail["choice"], thumbnail["asked_seconds"], thumbnail["tries"]) == ("representative", 4, 3)
    assert luminance(Image.open(tmp_path / "t.png")).var() > 150


def test_representative_pick_passes_over_a_grey_opening(tmp_path):
    # As the black opening, in grey grain: flat enough to be passed over, though not black.
    thumbnail = report("--thumbnail", tmp_path / "t.png", fixture("greyopen.mp4"))["thumbnail"]
    assert (thumbnail["asked_seconds"], thumbnail["tries"]) == (4, 3)
    assert luminance(Image.open(tmp_path / "t.png")).var() > 150
    opening = report("--thumbnail", tmp_path / "o.png", "--at", "3", fixture("greyopen.mp4"))["thumbnail"]
    assert 15 < luminance(Image.open(tmp_path / "o.png")).var() < 150


def test_all_black_clip_still_gets_the_best_of_its_tries(tmp_path):
    result = run("-o", tmp_path / "t.png", fixture("allblack.mp4"))
    assert result.returncode == 0, result.stderr.decode()
    # Four seconds give 1, 0, 2 and 3 s (2/3 repeats 2): all tried, none lively.
    assert "  thumbnail: %s (320x180, key frame at or before 0:00:01) (representative pick, 4 tries)\n" % (
        tmp_path / "t.png") in result.stdout.decode()
    assert luminance(Image.open(tmp_path / "t.png")).max() < 24


def test_refused_seek_falls_back_to_the_first_picture(tmp_path):
    # A raw H.264 stream cannot seek: only its start gives a picture.
    arguments = ["-o", tmp_path / "t.png", "--at", "5", fixture("long.h264")]
    thumbnail = report(*arguments)["thumbnail"]
    assert thumbnail["written"]
    assert (thumbnail["choice"], thumbnail["fallback"], thumbnail["asked_seconds"]) == ("fallback", "start", 0)
    assert (thumbnail["missed_seconds"], thumbnail["tries"]) == ([5], 2)
    text = run(*arguments).stdout.decode()
    assert ", key frame at or before 0:00:00) (first picture: none at 0:00:05)\n" in text
    assert luminance(Image.open(tmp_path / "t.png")).var() > 150


def test_time_past_the_end_is_the_last_second_and_said_so(tmp_path):
    arguments = ["-o", tmp_path / "t.png", "--at", "99999", fixture("tagged.mkv")]
    thumbnail = report(*arguments)["thumbnail"]
    assert (thumbnail["choice"], thumbnail["asked_seconds"], thumbnail["option_seconds"]) == ("asked", 4, 99999)
    assert thumbnail["past_end"] is True
    assert "(320x180, key frame at or before 0:00:04) (--at 27:46:39 is at or past the end)\n" in \
        run(*arguments).stdout.decode()


def test_report_says_the_time_asked_not_a_time_the_picture_may_not_show(tmp_path):
    # sparsekeys.mp4 has key frames at 0, 10, 14 ... s: asked 8 s, the library draws the one at 0.
    asked = report("-o", tmp_path / "asked.png", "--at", "8", fixture("sparsekeys.mp4"))["thumbnail"]
    report("-o", tmp_path / "key.png", "--at", "0", fixture("sparsekeys.mp4"))
    assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / "asked.png")),
                             numpy.asarray(Image.open(tmp_path / "key.png")))
    assert (asked["asked_seconds"], asked["drawn"]) == (8, "key frame at or before")
    sheet = report("--sheet", "2x1", tmp_path / "s.png", fixture("sparsekeys.mp4"))["sheet"]
    assert sheet["drawn"] == "key frame at or before"
    for picture in (asked, sheet):
        assert not [key for key in picture if key.startswith("at")], picture


def test_nothing_anywhere_fails_naming_every_time_tried(tmp_path):
    result = run("-o", tmp_path / "t.png", "--at", "1", fixture("undecodable.mkv"))
    assert result.returncode == 1
    assert b"no picture at 0:00:00" in result.stderr
    assert not (tmp_path / "t.png").exists()


# ---- Size and format ----


@pytest.mark.parametrize("name, size", [("tagged.mkv", (256, 144)), ("fourthree.mp4", (256, 192)),
                                        ("portrait.mp4", (192, 256))])
def test_one_number_size_writes_exactly_the_fitted_picture(tmp_path, name, size):
    thumbnail = report("-o", tmp_path / "t.png", "--size", "256", fixture(name))["thumbnail"]
    assert (thumbnail["width"], thumbnail["height"]) == size
    image = Image.open(tmp_path / "t.png")
    assert (image.size, image.mode) == (size, "RGB")


@pytest.mark.parametrize("name, size", [("tagged.mkv", (320, 180)), ("fourthree.mp4", (320, 240)),
                                        ("portrait.mp4", (240, 320))])
def test_without_size_the_picture_is_fitted_into_320_without_bands(tmp_path, name, size):
    report("-o", tmp_path / "t.png", fixture(name))
    image = Image.open(tmp_path / "t.png")
    assert (image.size, image.mode) == (size, "RGB")


@pytest.mark.parametrize("form, size, shape", [("png", "320", (320, 240)), ("jpeg", "200", (200, 150)),
                                               ("webp", "256x100", (256, 100))])
def test_a_kept_thumbnail_is_recorded_at_the_size_it_has(tmp_path, form, size, shape):
    # Written at one --size, kept by a run at another: the record gives the picture's header, not a box.
    first = report("-c", form, "-s", size, "--out-dir", tmp_path / "out", fixture("fourthree.mp4"))["thumbnail"]
    assert (first["width"], first["height"]) == shape == Image.open(first["file"]).size
    kept = report("-s", "64", "--out-dir", tmp_path / "out", fixture("fourthree.mp4"))["thumbnail"]
    assert kept["kept"] and (kept["width"], kept["height"]) == shape


@pytest.mark.parametrize("there", ["text", "link"])
def test_a_kept_file_that_is_no_picture_has_no_size(tmp_path, there):
    (tmp_path / "out").mkdir()
    picture = tmp_path / "out" / "fourthree.mp4.png"
    if there == "text":
        picture.write_text("not a picture\n")
    else:
        report("-o", tmp_path / "real.png", fixture("fourthree.mp4"))
        picture.symlink_to(tmp_path / "real.png")  # kept, and not followed
    kept = report("--out-dir", tmp_path / "out", fixture("fourthree.mp4"))["thumbnail"]
    assert kept["kept"] and (kept["width"], kept["height"]) == (None, None)


def middle_square(path, side):
    image = Image.open(path).convert("RGB")
    left, top = (image.width - side) // 2, (image.height - side) // 2
    return numpy.asarray(image.crop((left, top, left + side, top + side)), dtype=numpy.int16)


# ffmpegthumbnailer's command lines, as people type them.
@pytest.mark.parametrize("line, size, magic", [
    ("-i {in} -o {out}.png -s 256 -t 25%", (256, 144), b"\x89PNG"),
    ("-i {in} -o {out}.jpg -s 128 -c jpeg -q 8", (128, 72), b"\xff\xd8\xff"),
    ("-i {in} -o {out}.png -c jpeg", (320, 180), b"\xff\xd8\xff"),  # the format whatever the name says
    ("-i {in} -o {out}.png -s 144 -t 0:00:01 -a", (144, 144), b"\x89PNG"),
    ("-i {in} -o {out}.png -s 256 -f", (256, 144), b"\x89PNG"),
    ("-o {out}.webp -s 100 -a -f {in}", (100, 100), b"RIFF"),
])
def test_ffmpegthumbnailer_command_lines_work(tmp_path, line, size, magic):
    out = tmp_path / "t"
    arguments = line.format(**{"in": fixture("tagged.mkv"), "out": out}).split()
    result = run(*arguments)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""
    if arguments[0] == "-i":
        assert result.stdout == b"", "its form prints nothing on success"
    written = next(tmp_path.glob("t.*"))
    assert written.read_bytes().startswith(magic)
    assert Image.open(written).size == size


# The stored size, its longer side kept and its shape as shown (anamorphic.mp4 stores 720x576, shown wider).
@pytest.mark.parametrize("name, size", [("cif.mp4", (352, 288)), ("portrait.mp4", (480, 640)),
                                        ("anamorphic.mp4", (720, 396))])
def test_size_zero_is_the_videos_own_size(tmp_path, name, size):
    result = run("-i", fixture(name), "-o", tmp_path / "t.png", "-s", "0")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert Image.open(tmp_path / "t.png").size == size


@pytest.mark.parametrize("name", ["missing.mkv", "text.mkv"])
def test_ffmpegthumbnailer_form_says_a_failure_on_standard_error_only(tmp_path, name):
    (tmp_path / "text.mkv").write_text("not media\n")
    result = run("-i", tmp_path / name, "-o", tmp_path / "t.png")
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode().startswith("mediameta: %s: " % (tmp_path / name))
    assert not (tmp_path / "t.png").exists()


# -a -s 256 against the fitted picture whose shorter side is the square's: tagged.mkv is
# 320x180, so its square is 180 (never blown up); portrait.mp4 is 480x640.
@pytest.mark.parametrize("name, fitted_size, side", [("tagged.mkv", "320", 180), ("portrait.mp4", "342", 256)])
def test_square_is_the_middle_of_the_fitted_picture(tmp_path, name, fitted_size, side):
    report("-o", tmp_path / "fit.png", "-s", fitted_size, "-t", "1", fixture(name))
    square = report("-o", tmp_path / "square.png", "-s", "256", "-t", "1", "-a", fixture(name))["thumbnail"]
    assert min(Image.open(tmp_path / "fit.png").size) == side
    assert (square["width"], square["height"], square["tries"]) == (side, side, 2)
    # Drawn again large enough to fill the square: the same middle, scaled alike.
    difference = numpy.abs(middle_square(tmp_path / "square.png", side) - middle_square(tmp_path / "fit.png", side))
    assert difference.mean() < 8


def test_film_strip_runs_dark_with_light_holes_down_both_sides(tmp_path):
    report("-o", tmp_path / "plain.png", "-s", "240", "-t", "1", fixture("tagged.mkv"))
    report("-o", tmp_path / "strip.png", "-s", "240", "-t", "1", "-f", fixture("tagged.mkv"))
    plain = numpy.asarray(Image.open(tmp_path / "plain.png"), dtype=numpy.int16)
    strip = numpy.asarray(Image.open(tmp_path / "strip.png"), dtype=numpy.int16)
    assert strip.shape == plain.shape == (135, 240, 3)
    width = 10  # a 24th of the longer side
    assert numpy.array_equal(strip[:, width:-width], plain[:, width:-width])  # the picture between is untouched
    for side in (strip[:, :width], strip[:, -width:]):
        edge, middle = side[:, 0].max(axis=1), side[:, width // 2].min(axis=1)
        assert edge.max() < 40  # the film's edge: dark all the way down
        holes = numpy.flatnonzero(numpy.diff((middle > 200).astype(int)) == 1)
        assert len(holes) >= 10  # one hole for each strip width, about
        assert numpy.all(numpy.diff(holes) == width)


PATTERN_RED_BAR = (0.05, 0.5)  # where testsrc2's first (red) bar is, as shares of width and height


@pytest.mark.parametrize("name, forced, magic, mode", [
    ("t.png", [], b"\x89PNG\r\n\x1a\n", "RGB"),
    ("t.jpg", [], b"\xff\xd8\xff", "RGB"),
    ("T.JPEG", [], b"\xff\xd8\xff", "RGB"),
    ("t.webp", [], b"RIFF", "RGB"),
    # A thumbnailer's temporary output name, as GNOME's factory passes it.
    (".gnome_desktop_thumbnail.F77O03", ["--format", "png"], b"\x89PNG\r\n\x1a\n", "RGB"),
    ("t.png", ["--format", "webp"], b"RIFF", "RGB"),
])
def test_format_follows_the_extension_or_the_option_and_decodes_back(tmp_path, name, forced, magic, mode):
    thumbnail = report("-o", tmp_path / name, *forced, "--size", "256", "--at", "0",
                       fixture("tagged.mkv"))["thumbnail"]
    data = (tmp_path / name).read_bytes()
    assert data.startswith(magic)
    if magic == b"RIFF":
        assert data[8:12] == b"WEBP"
    image = Image.open(io.BytesIO(data))
    assert (image.size, image.mode) == ((thumbnail["width"], thumbnail["height"]), mode)
    red, green, blue = image.getpixel((int(256 * PATTERN_RED_BAR[0]), int(144 * PATTERN_RED_BAR[1])))[:3]
    assert red > 180 and green < 80 and blue < 80


def test_box_size_keeps_transparent_bands_in_webp(tmp_path):
    report("-o", tmp_path / "t.webp", "--size", "320x240", "--at", "0", fixture("tagged.mkv"))
    image = Image.open(tmp_path / "t.webp")
    assert (image.size, image.mode) == ((320, 240), "RGBA")
    assert image.getpixel((160, 5))[3] == 0 and image.getpixel((160, 120))[3] == 255


def test_jpeg_quality_is_taken(tmp_path):
    sizes = {}
    for quality in (20, 95):
        report("-o", tmp_path / f"q{quality}.jpg", "--quality", quality, "--at", "0", fixture("tagged.mkv"))
        sizes[quality] = (tmp_path / f"q{quality}.jpg").stat().st_size
    assert sizes[20] < sizes[95] / 2


def test_dash_writes_png_to_standard_output_and_the_report_to_error_only_with_json(tmp_path):
    plain = run("--quiet", "-o", "-", "--size", "256", fixture("tagged.mkv"))
    assert plain.returncode == 0 and plain.stderr == b""
    assert Image.open(io.BytesIO(plain.stdout)).size == (256, 144)
    asked = run("--quiet", "--json", "-o", "-", "--size", "256", fixture("tagged.mkv"))
    assert asked.stdout == plain.stdout
    assert json.loads(asked.stderr)[0]["thumbnail"]["file"] == "-"


# ---- Contact sheets ----

BACKGROUND = (0x33, 0x66, 0x99)


def label_glyphs(strip):
    """The glyphs of a tile's white label, each its light pixels' columns, cut to the rows it fills."""
    light = strip.min(axis=2) > 128
    columns = light.any(axis=0)
    glyphs, start = [], None
    for x, lit in enumerate(list(columns) + [False]):
        if lit and start is None:
            start = x
        elif not lit and start is not None:
            glyph = light[:, start:x]
            rows = numpy.flatnonzero(glyph.any(axis=1))
            glyphs.append(glyph[rows[0]:rows[-1] + 1])
            start = None
    return glyphs


def test_sheet_has_a_header_and_a_time_on_every_tile(tmp_path):
    # Black tiles on a blue background: only the header and the labels are neither.
    sheet = report("--sheet", "2x2", tmp_path / "s.png", "--size", "160", "--background", "#336699",
                   fixture("allblack.mp4"))["sheet"]
    image = numpy.asarray(Image.open(tmp_path / "s.png"))
    assert image.shape[2] == 3
    width, gap, tile = 2 * 160 + 3 * 8, 8, (160, 90)
    assert (image.shape[1], sheet["width"], sheet["height"]) == (width, width, image.shape[0])
    top = image.shape[0] - 2 * (tile[1] + gap)
    background = numpy.all(image == BACKGROUND, axis=2)
    assert background[top - gap:, :gap].all() and background[top - gap:top, :].all()  # gaps
    assert not background[:top - gap].all()  # header text
    for row in range(2):
        for column in range(2):
            x, y = gap + column * (tile[0] + gap), top + row * (tile[1] + gap)
            cell = image[y:y + tile[1], x:x + tile[0]]
            assert cell[:30, :60].max() < 24  # the picture: black
            assert cell[-16:, -60:].max() > 200  # the time: white on the picture's corner
            # "≤ 0:00:01": the picture is from the key frame at or before the time.
            glyphs = label_glyphs(cell[-20:])
            assert len(glyphs) == 1 + len("0:00:00"), glyphs
            assert glyphs[0][-1].all() and not glyphs[0][:-1].all(axis=1).any(), "no \u2264 before the time"


def test_sparse_key_frames_give_distinct_neighbours(tmp_path):
    sheet = report("--sheet", "3x2", tmp_path / "s.png", "--size", "160", fixture("sparsekeys.mp4"))["sheet"]
    # Spread times 3 8 12 17 21 26 land on key frames 0 0 10 14 18 22; each
    # repeat is tried again halfway to the next tile's time.
    assert sheet["asked_seconds"] == [3, 10, 14, 19, 23, 27]
    assert (sheet["distinct"], sheet["retried_tiles"]) == (6, [1, 2, 3, 4, 5])
    image = numpy.asarray(Image.open(tmp_path / "s.png"))
    top = image.shape[0] - 2 * (90 + 8)
    tiles = [image[top + r * 98:top + r * 98 + 60, 8 + c * 168:8 + c * 168 + 100] for r in range(2) for c in range(3)]
    for before, after in zip(tiles, tiles[1:]):
        assert not numpy.array_equal(before, after)


def test_a_retry_that_repeats_the_tile_before_is_not_kept(tmp_path):
    # Tiles at 3 and 6 s both show the key frame at 0 s, and so does the retry at
    # 7 s: the tile keeps its own time. Tile 7 moves on from 26 s to 27 s.
    sheet = report("--sheet", "4x2", tmp_path / "s.png", "--size", "80x45", fixture("sparsekeys.mp4"))["sheet"]
    assert sheet["asked_seconds"] == [3, 6, 9, 13, 16, 20, 23, 27]
    assert (sheet["distinct"], sheet["retried_tiles"]) == (7, [7])


def test_hostile_file_name_is_drawn_not_interpreted(tmp_path):
    # Markup, a line break, a terminal escape and a byte that is not UTF-8 (0xff).
    name = str(tmp_path) + "/<b>bold<i>\n\x1b[31m\udcff.mkv"
    shutil.copy(fixture("tagged.mkv"), name)
    result = run("--sheet", "1x1", tmp_path / "s.jpg", name)
    assert result.returncode == 0, result.stderr.decode()
    assert Image.open(tmp_path / "s.jpg").size[0] == 320 + 2 * 8


def test_dash_refuses_a_terminal():
    controller, terminal = os.openpty()
    try:
        result = subprocess.run([COMMAND, "-o", "-", fixture("tagged.mkv")], stdout=terminal, stderr=subprocess.PIPE,
                                timeout=60)
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 2
    assert b"needs it redirected" in result.stderr
