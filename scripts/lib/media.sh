# What the scripts that make media with Debian's ffmpeg share (make-fixtures.sh,
# make-bench-media.sh, make-sample.sh). Sourced, not run.

# ffmpeg without questions or chatter: errors only, outputs overwritten.
ffmpeg_quiet() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# lavfi sources: a moving test pattern of WxH at 25 frames a second, and a sine
# tone of HZ at RATE samples a second (default 44100).
pattern() { echo "testsrc2=size=$1:rate=25"; }
tone() { echo "sine=frequency=$1:sample_rate=${2:-44100}"; }

# The digest a media folder's .stamp holds: of the script that made it (SCRIPT)
# and of this file, so that a change to either makes the media again.
media_digest() { cat "$1" "${BASH_SOURCE[0]}" | sha256sum | cut -d' ' -f1; }

# Whether the media folder DIR holds what SCRIPT makes as it is now.
media_current() { [ -f "$1/.stamp" ] && [ "$(cat "$1/.stamp")" = "$(media_digest "$2")" ]; }
