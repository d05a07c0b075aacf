"""Animated pictures of a video for hover previews: a few pictures spread over its length in one
looping WebP, as ``mediameta --animated`` makes them (tools/read/animated.cpp)."""
import io
import math
import os

from . import _previews

SKIPPED_SHARE = 0.05  # the first and last 5 % of the length are left out, as a contact sheet's
MOST_PICTURES = 100


def times(length, count):
    """The times asked first: the middles of `count` equal spans of the length without its first and
    last 5 %, whole seconds, each once; 0 alone for a length under two seconds (or unknown)."""
    if length < 2:
        return [0]
    spread = []
    for i in range(count):
        share = SKIPPED_SHARE + (1 - 2 * SKIPPED_SHARE) * (2.0 * i + 1) / (2.0 * count)
        seconds = int(math.floor(float(length) * share))
        if not spread or seconds > spread[-1]:
            spread.append(seconds)
    return spread


def _dull(picture, frames):
    """One flat tone, nearly all black or white, or what the frame before shows."""
    from . import _FLAT_VARIANCE, _MOSTLY_BLACK_OR_WHITE, _luminance
    variance, extreme_share = _luminance(picture.bgra)
    return variance < _FLAT_VARIANCE or extreme_share >= _MOSTLY_BLACK_OR_WHITE or (
        bool(frames) and frames[-1][0].bgra == picture.bgra)


def draw(media, count=10, size=320):
    """[(Thumbnail, seconds asked)] of the animation, opaque and cut to the picture; None without video."""
    from . import Thumbnail
    count, size = int(count), int(size)
    if not 1 <= count <= MOST_PICTURES or size < 1:
        raise ValueError("count is 1 to %d and size at least 1" % MOST_PICTURES)
    if not media.has_video:
        return None
    length = media.length
    longest = max(media.video_size)
    side = min(size, longest) if longest > 0 else size
    asked = times(length, count)
    range_end = int(length * (1 - SKIPPED_SHARE))
    frames = []  # [picture, seconds, dull]
    for i, planned in enumerate(asked):
        seconds = max(planned, frames[-1][1] + 1 if frames else 0)
        if i > 0 and seconds >= length:
            break
        picture = media.thumbnail(at=seconds, size=(side, side))
        if picture is None:
            continue
        frame = [picture, seconds, False]
        if _dull(picture, frames):
            following = asked[i + 1] if i + 1 < len(asked) else range_end
            later = seconds + max(1, (following - seconds) // 2)
            if later < length and (i + 1 == len(asked) or later < following):
                retry = media.thumbnail(at=later, size=(side, side))
                if retry is not None and not _dull(retry, frames):
                    frame = [retry, later, False]
            frame[2] = frame[1] == seconds
        frames.append(frame)
    lively = any(not dull for _, _, dull in frames)
    kept = []
    for frame in frames:
        if not (frame[2] and (lively or kept)):
            kept.append(frame)
    if not kept and asked[0] != 0:
        first = media.thumbnail(at=0, size=(side, side))
        if first is not None:
            kept.append([first, 0, False])
    if not kept:
        return []
    left, top, right, bottom = _previews._picture_area(kept[0][0].bgra, side, side)
    out = []
    for picture, seconds, _ in kept:
        cut = bytearray(b"".join(picture.bgra[(y * side + left) * 4:(y * side + right) * 4] for y in range(top, bottom)))
        cut[3::4] = b"\xff" * (len(cut) // 4)
        out.append((Thumbnail(right - left, bottom - top, bytes(cut), at=seconds, choice="spread"), seconds))
    return out


def encode(frames, delay=500, quality=90):
    """The looping WebP's bytes (through Pillow), each frame shown `delay` milliseconds."""
    images = [picture.to_pil().convert("RGB") for picture, _ in frames]
    buffer = io.BytesIO()
    images[0].save(buffer, format="WEBP", save_all=True, append_images=images[1:], duration=int(delay), loop=0,
                   quality=int(quality))
    return buffer.getvalue()


def write(path, data, video):
    """`data` into a fresh file renamed over `path`, readable by at most whom the video is."""
    _previews._write_atomically(os.fsdecode(path), data)
    try:
        mode = 0o644 & (os.stat(video).st_mode | 0o200)
    except OSError:
        mode = 0o600
    os.chmod(os.fsdecode(path), mode & ~_umask())


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
