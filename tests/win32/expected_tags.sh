#!/usr/bin/env bash
# Writes the tags Debian's ffprobe reads from the fixtures, one per line:
# file <tab> source <tab> key <tab> value. The Windows host expects the same.
set -euo pipefail
fixtures=$1
out=$2
{
    while read -r file source selection; do
        ffprobe -v error $selection -of default=nw=1 "$fixtures/$file" |
            sed -n "s/^TAG:\([^=]*\)=\(.*\)$/$file\t$source\t\1\t\2/p"
    done <<'EOF'
tagged.mkv 0 -show_entries format_tags
tagged.mkv 1 -select_streams v:0 -show_entries stream_tags
tagged.mkv 2 -select_streams a:0 -show_entries stream_tags
audio.m4a 0 -show_entries format_tags
audio.m4a 2 -select_streams a:0 -show_entries stream_tags
EOF
} >"$out.tmp"
mv "$out.tmp" "$out"
