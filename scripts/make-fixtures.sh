#!/usr/bin/env bash
# Generates the test media with Debian's ffmpeg into DIR (default: build/fixtures).
# Regenerates only when this script changed since the last run.
set -euo pipefail
source "$(dirname "$0")/lib/media.sh"

dir=${1:-build/fixtures}
mkdir -p "$dir"
media_current "$dir" "$0" && exit 0
digest=$(media_digest "$0")

cd "$dir"
# One encoder thread: x264's output depends on its thread count, so fixtures made
# on machines with other core counts would differ, and tests hash decoded pictures.
ff() { ffmpeg_quiet "${@:1:$#-1}" -threads 1 "${@: -1}"; }
euro20=$(printf '€%.0s' $(seq 20))

# A tagged video with audio: 320x180 H.264 + AAC, just under six seconds.
ff -f lavfi -i "$(pattern 320x180)" -f lavfi -i "$(tone 440)" -t 5.96 \
    -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac \
    -metadata title="Test pattern" -metadata artist="mediameta" -metadata comment="generated" \
    -metadata description="$euro20" \
    -metadata:s:v:0 language=eng -metadata:s:v:0 title="Picture" \
    -metadata:s:a:0 language=fra -metadata:s:a:0 title="Tone" tagged.mkv

# Audio only, with tags.
ff -f lavfi -i "$(tone 330)" -t 3 -c:a aac -metadata title="Only sound" -metadata artist="mediameta" audio.m4a

# Pictures whose fitted width is not a multiple of 8 in a 160x120 box.
ff -f lavfi -i "$(pattern 480x640)" -t 1 -c:v libx264 -pix_fmt yuv420p portrait.mp4
ff -f lavfi -i "$(pattern 352x288)" -t 1 -c:v libx264 -pix_fmt yuv420p cif.mp4

# A raw H.264 stream: the demuxer knows no duration.
ff -f lavfi -i "$(pattern 320x180)" -frames:v 50 -c:v libx264 raw.h264

# MPEG-2 in MPEG-TS: the time line starts near 1.4 s.
ff -f lavfi -i "$(pattern 320x180)" -t 3 -c:v mpeg2video clip.ts

# A video stream whose codec no decoder knows (the codec id patched in place).
ff -f lavfi -i "$(pattern 160x120)" -t 1 -c:v mpeg4 nodecoder-source.mkv
sed 's|V_MPEG4/ISO/ASP|V_MPEG4/ISO/ZZZ|' nodecoder-source.mkv > nodecoder.mkv
rm nodecoder-source.mkv

# Two H.264 frames with B-frame reordering: the decoder holds the picture until the end.
ff -f lavfi -i "$(pattern 320x180)" -frames:v 2 -c:v libx264 -x264-params bframes=3:b-pyramid=normal twoframes.mp4

# Video beside three audio tracks: many packets between two pictures.
ff -f lavfi -i "$(pattern 640x360)" -f lavfi -i "$(tone 300 48000)" -f lavfi -i "$(tone 400 48000)" \
    -f lavfi -i "$(tone 500 48000)" -t 6 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 50 -c:a aac threetracks.mkv

# Motion JPEG whose markers are wiped: every picture fails to decode.
ff -f lavfi -i "$(pattern 160x120)" -t 1 -c:v mjpeg undecodable-source.mkv
perl -0pe 's/\xff([\xd8\xc0\xc4\xda\xdb])/\x00$1/g' undecodable-source.mkv > undecodable.mkv
rm undecodable-source.mkv
# Pictures shown otherwise than stored. Red square top-left, blue top-right,
# stored upright and with display matrices that turn it by 90, 180 and 270.
markers="drawbox=x=0:y=0:w=48:h=48:color=red:t=fill,drawbox=x=272:y=0:w=48:h=48:color=blue:t=fill"
ff -f lavfi -i "color=c=gray:size=320x180:rate=25,$markers" -frames:v 3 -c:v libx264 -pix_fmt yuv420p upright.mp4
for angle in 90 180 270; do ff -i upright.mp4 -c copy -metadata:s:v:0 rotate=$angle rotate$angle.mp4; done
# PAL 16:11 pixels with a red square as shown (176x256 stored): the ratio once
# in the H.264 stream, once only in the container.
square="color=c=gray:size=720x576:rate=25,drawbox=x=0:y=0:w=176:h=256:color=red:t=fill"
ff -f lavfi -i "$square,setsar=16/11" -frames:v 3 -c:v libx264 -pix_fmt yuv420p anamorphic.mp4
ff -f lavfi -i "$square,setsar=0" -frames:v 3 -c:v libx264 -pix_fmt yuv420p anamorphic-source.mkv
ff -i anamorphic-source.mkv -c copy -aspect 20:11 anamorphic-container.mkv
rm anamorphic-source.mkv

# Streams without time stamps or index, eight seconds each: raw H.264 refuses
# every seek, MPEG-1 video and Matroska written to a pipe (no cues) do not.
ff -f lavfi -i "$(pattern 160x90)" -t 8 -c:v libx264 -f h264 long.h264
ff -f lavfi -i "$(pattern 160x90)" -t 8 -c:v mpeg1video -f mpeg1video elementary.m1v
ff -f lavfi -i "$(pattern 160x90)" -t 8 -c:v libx264 -g 25 -f matroska - > nocues.mkv
# Two audio tracks from 0 s, the video only from 3 s on.
ff -f lavfi -i "$(tone 300 48000)" -f lavfi -i "$(tone 500 48000)" -itsoffset 3 -f lavfi -i "$(pattern 160x90)" -t 6 \
    -map 2 -map 0 -map 1 -c:v libx264 -g 25 -c:a mp2 audiofirst.mkv

# Music with a cover, red above blue, twelve seconds long.
ff -f lavfi -i "color=c=red:size=64x64,drawbox=x=0:y=32:w=64:h=32:color=blue:t=fill" -frames:v 1 cover.png
ff -i cover.png cover.jpg
ff -f lavfi -i "$(tone 440 22050)" -i cover.jpg -t 12 -map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v copy \
    -id3v2_version 3 -disposition:v:0 attached_pic cover.mp3
ff -f lavfi -i "$(tone 440 22050)" -i cover.png -t 12 -map 0 -map 1 -c:a aac -b:a 32k -c:v copy \
    -disposition:v:0 attached_pic cover.m4a
ff -f lavfi -i "$(tone 440 22050)" -i cover.png -t 12 -map 0 -map 1 -c:a flac -c:v copy \
    -disposition:v:0 attached_pic cover.flac
# Tags that are not one line of UTF-8: a Latin-1 title and a comment of two lines.
ff -f lavfi -i "$(pattern 160x90)" -t 1 -c:v libx264 -pix_fmt yuv420p \
    -metadata title="$(printf 'caf\xe9')" -metadata comment="$(printf 'line one\nline two')" oddtags.mkv

# The tagged video again with its index first, so a cut copy has an index that points past its end.
ff -i tagged.mkv -c copy -movflags +faststart faststart.mp4

# AVI, read in file order from the start: a run of 10 ms audio packets before the
# first picture, which is the 97th packet in one file and the 101st in the other.
for run in 96 100; do
    ff -itsoffset "$(printf '%d.%02d' $((run / 100)) $((run % 100)))" -f lavfi -i "$(pattern 160x90):duration=1" \
        -f lavfi -i "$(tone 440 8000):samples_per_frame=80:duration=2" -map 0 -map 1 \
        -c:v libx264 -bf 0 -g 25 -c:a pcm_s16le audiorun$run.avi
done

# AV1, which FFmpeg 5.1 decodes only through libdav1d: a four-second clip in MP4
# and in WebM, and a portrait AVIF still (libaom at its fastest speed).
av1() { ff -f lavfi -i "$(pattern 320x180)" -t 4 -c:v libaom-av1 -cpu-used 8 -crf 40 -g 25 -pix_fmt yuv420p "$1"; }
av1 av1.mp4
av1 av1.webm
ff -f lavfi -i "$(pattern 480x640)" -frames:v 1 -c:v libaom-av1 -cpu-used 8 -still-picture 1 -pix_fmt yuv420p image.avif
# Broadcast recordings: MPEG-TS with two audio tracks (AC-3, MP2) beside the
# video, a key frame every 2 s and every 4 s, MPEG-2 and H.264. A seek in
# MPEG-TS lands between key frames.
for gop in 2 4; do
    for codec in mpeg2video libx264; do
        ff -f lavfi -i "$(pattern 160x90)" -f lavfi -i "$(tone 300 48000)" -f lavfi -i "$(tone 500 48000)" -t 26 \
            -map 0 -map 1 -map 2 -c:v $codec -g $((gop * 25)) -keyint_min $((gop * 25)) -sc_threshold 0 -bf 0 \
            -c:a:0 ac3 -c:a:1 mp2 "broadcast-${codec%video}-${gop}s.ts"
    done
done
# A recording whose two audio tracks play from 8 s to 14 s only: they appear while it
# is read, not when it opens (its end, read for the length, has video alone, and
# lossless so that the end read does not reach them). Key frames every 2 s.
keys=(-c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0)
ff -f lavfi -i "$(pattern 160x90)" -t 8 "${keys[@]}" lateaudio-1.ts
ff -f lavfi -i "$(pattern 160x90)" -f lavfi -i "$(tone 300 48000)" -f lavfi -i "$(tone 500 48000)" -t 6 \
    -map 0 -map 1 -map 2 "${keys[@]}" -c:a:0 ac3 -c:a:1 mp2 -output_ts_offset 8 lateaudio-2.ts
ff -f lavfi -i "$(pattern 160x90)" -t 8 "${keys[@]}" -qp 0 -output_ts_offset 14 lateaudio-3.ts
cat lateaudio-1.ts lateaudio-2.ts lateaudio-3.ts > lateaudio.ts
rm lateaudio-1.ts lateaudio-2.ts lateaudio-3.ts
# Eight audio tracks beside the video.
inputs=() maps=(-map 0)
for track in 1 2 3 4 5 6 7 8; do inputs+=(-f lavfi -i "$(tone $((track * 100 + 200)) 48000)"); maps+=(-map $track); done
ff -f lavfi -i "$(pattern 160x90)" "${inputs[@]}" -t 12 "${maps[@]}" -c:v libx264 -g 100 -keyint_min 100 \
    -sc_threshold 0 -c:a mp2 eighttracks.ts
# A key frame every 8 s: from 1 s on, the next one is 175 video packets away.
ff -f lavfi -i "$(pattern 160x90)" -t 16 -c:v libx264 -g 200 -keyint_min 200 -sc_threshold 0 sparsekeys.ts

# Thumbnail choice: four seconds of grey grain (flat, though not black) before the pattern.
ff -f lavfi -i "color=c=0x808080:size=320x180:rate=25:duration=4,noise=alls=14:allf=t" \
    -f lavfi -i "$(pattern 320x180):duration=5" -filter_complex "[0][1]concat=n=2:v=1:a=0" -c:v libx264 -g 25 \
    -pix_fmt yuv420p greyopen.mp4
# Thumbnail choice: four seconds of black before the pattern, and black throughout.
ff -f lavfi -i "color=c=black:size=320x180:rate=25:duration=4" -f lavfi -i "$(pattern 320x180):duration=5" \
    -filter_complex "[0][1]concat=n=2:v=1:a=0" -c:v libx264 -g 25 -pix_fmt yuv420p blackopen.mp4
ff -f lavfi -i "color=c=black:size=320x180:rate=25:duration=4" -c:v libx264 -g 25 -pix_fmt yuv420p allblack.mp4
# A 4:3 picture, beside the 16:9 and portrait ones above.
ff -f lavfi -i "$(pattern 320x240)" -t 1 -c:v libx264 -pix_fmt yuv420p fourthree.mp4
# Thirty seconds whose only key frames are at 0, 9, 10, 14, 18, 22 and 27 s: evenly
# spread times land twice on the first one.
ff -f lavfi -i "$(pattern 160x90)" -t 30 -c:v libx264 -bf 0 -x264-params keyint=1000:min-keyint=1000:scenecut=0 \
    -force_key_frames 0,9,10,14,18,22,27 -pix_fmt yuv420p sparsekeys.mp4

# Covers as people keep them beside videos: one picture in each format, the
# JPEG large enough that FFmpeg takes it for image2 (the PNG is the original).
ff -f lavfi -i "$(pattern 320x240)" -frames:v 1 still.png
ff -i still.png -q:v 2 still.jpg
ff -i still.png -quality 90 still.webp

# A picture unlike cover.png: files named like sequences or wildcards over
# other pictures must show this one.
ff -f lavfi -i "$(pattern 96x32)" -frames:v 1 wide.png

# A movie whose video lies in another file: its data reference is a Mac alias
# naming private.mp4 beside it (FFmpeg opens it with the mov demuxer's
# enable_drefs). Boxes above the reference grow with it; the index comes after
# the samples, so no offset moves.
ff -f lavfi -i "$(pattern 160x90)" -t 1 -c:v libx264 -pix_fmt yuv420p -f mov reference-base.mov
/usr/bin/python3 - reference-base.mov reference.mov private.mp4 <<'ALIAS'
import struct, sys
source, target, name = sys.argv[1], sys.argv[2], sys.argv[3].encode()

def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield at, size, kind
        at += size

def find(data, start, end, path):
    for at, size, kind in boxes(data, start, end):
        if kind == path[0]:
            if len(path) == 1:
                return [(at, size)]
            inner = find(data, at + 8, at + size, path[1:])
            if inner:
                return [(at, size)] + inner
    return None

data = bytearray(open(source, 'rb').read())
chain = find(data, 0, len(data), [b'moov', b'trak', b'mdia', b'minf', b'dinf', b'dref'])
dref_at, dref_size = chain[-1]
path = b'/elsewhere/' + name
alias = (bytes(10) + bytes([0]) + bytes(27) + bytes(12) + bytes([len(name)]) + name.ljust(63, b'\0') + bytes(16)
         + struct.pack('>HH', 1, 1) + bytes(16) + struct.pack('>HH', 2, len(path)) + path + struct.pack('>hH', -1, 0))
entry = struct.pack('>I4sI', 12 + len(alias), b'alis', 0) + alias
body = struct.pack('>II', 0, 1) + entry
growth = 8 + len(body) - dref_size
for at, size in chain[:-1]:
    struct.pack_into('>I', data, at, size + growth)
data[dref_at:dref_at + dref_size] = struct.pack('>I4s', 8 + len(body), b'dref') + body
open(target, 'wb').write(data)
ALIAS
rm reference-base.mov

# Colour: six sRGB patches (red, green, blue, skin, yellow, grey) on dark grey,
# encoded the ways real files are; tests measure the thumbnail's patch centres
# against these colours. Three pictures each.
colour_patches() {  # W H [hlg]: a PPM; with hlg, the same light as 16-bit BT.2020 HLG signal (BT.2100:
                    # the patches' white at 203 cd/m² on a 1000 cd/m² display, luminance-based OOTF)
    perl -e 'my ($w, $h, $hlg) = @ARGV;
        my @c = ([200,50,40],[60,192,80],[40,70,190],[225,170,140],[230,200,50],[120,120,120],[64,64,64]);
        my @m = ([0.6274,0.3293,0.0433],[0.0691,0.9195,0.0114],[0.0164,0.0880,0.8956]);
        my ($a, $b, $c) = (0.17883277, 1 - 4 * 0.17883277, 0.55991073);
        sub lin { my $v = $_[0] / 255; $v <= 0.04045 ? $v / 12.92 : (($v + 0.055) / 1.055) ** 2.4 }
        sub oetf { my $e = $_[0]; $e <= 1 / 12 ? sqrt(3 * $e) : $a * log(12 * $e - $b) + $c }
        my @px = map { my @l = map { lin($_) } @$_;
            if ($hlg) {
                my @d = map { my $r = $_; 203 / 1000 * ($m[$r][0] * $l[0] + $m[$r][1] * $l[1] + $m[$r][2] * $l[2]) } 0 .. 2;
                my $ys = (0.2627 * $d[0] + 0.6780 * $d[1] + 0.0593 * $d[2]) ** (1 / 1.2);
                pack("n3", map { int(oetf($_ / $ys ** 0.2) * 65535 + 0.5) } @d);
            } else { pack("C3", @$_) } } @c;
        print "P6\n$w $h\n", ($hlg ? 65535 : 255), "\n";
        for my $y (0 .. $h - 1) { for my $x (0 .. $w - 1) {
            my ($col, $row) = (int($x * 3 / $w), int($y * 2 / $h));
            my ($cx, $cy) = ($x * 3 / $w - $col, $y * 2 / $h - $row);
            print $cx > 0.1 && $cx < 0.9 && $cy > 0.1 && $cy < 0.9 ? $px[$row * 3 + $col] : $px[6]; } }' "$@"
}
colour_patches 640 360 > patches-sd.ppm
colour_patches 1280 720 > patches-hd.ppm
colour_patches 1280 720 hlg > patches-hlg.ppm
still() { echo "-loop 1 -framerate 25 -i patches-$1.ppm -frames:v 3"; }
x265() { echo "-c:v libx265 -preset ultrafast -x265-params log-level=error:pools=1:frame-threads=1:$1"; }
bt709="-colorspace bt709 -color_primaries bt709 -color_trc bt709"
bt2020="-colorspace bt2020nc -color_primaries bt2020"
ff $(still sd) -vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -c:v libx264 colour-sd601.mkv
ff $(still hd) -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 $bt709 colour-hd709.mkv
ff $(still hd) -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 colour-hd709-untagged.mkv
# Full range as phones write it: H.264 (decoded as yuvj420p) and 10-bit HEVC (yuv420p10le, range in the frame).
ff $(still hd) -vf scale=out_color_matrix=bt709:out_range=pc,format=yuv420p -c:v libx264 $bt709 -color_range pc \
    colour-hd709-full.mkv
ff $(still hd) -vf scale=out_color_matrix=bt709:out_range=pc,format=yuv420p10le \
    $(x265 colorprim=bt709:transfer=bt709:colormatrix=bt709:range=full) $bt709 -color_range pc colour-hd709-full-10bit.mkv
ff $(still hd) -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le -c:v libx264 $bt709 colour-hd709-10bit.mkv
# BT.2020 SDR from the patches as BT.709 video; HDR10 from their light with white at 203 cd/m²,
# mastered for 1000 cd/m² and for 4000; HLG from the signal above.
ff $(still hd) -vf zscale=tin=bt709:pin=bt709:rin=full:t=bt2020-10:p=bt2020:m=bt2020nc:r=limited,format=yuv420p10le \
    $(x265 colorprim=bt2020:transfer=bt2020-10:colormatrix=bt2020nc) $bt2020 -color_trc bt2020-10 colour-bt2020.mkv
ff $(still hd) \
    -vf zscale=tin=iec61966-2-1:pin=bt709:rin=full:t=smpte2084:p=bt2020:m=bt2020nc:r=limited:npl=203,format=yuv420p10le \
    $(x265 "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:max-cll=1000,400:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)") \
    $bt2020 -color_trc smpte2084 colour-pq.mkv
ff $(still hd) \
    -vf zscale=tin=iec61966-2-1:pin=bt709:rin=full:t=smpte2084:p=bt2020:m=bt2020nc:r=limited:npl=203,format=yuv420p10le \
    $(x265 "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:max-cll=4000,400:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(40000000,50)") \
    $bt2020 -color_trc smpte2084 colour-pq-4000.mkv
ff $(still hlg) \
    -vf zscale=tin=arib-std-b67:t=arib-std-b67:pin=bt2020:p=bt2020:min=gbr:m=bt2020nc:rin=full:r=limited,format=yuv420p10le \
    $(x265 colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc) $bt2020 -color_trc arib-std-b67 colour-hlg.mkv
rm patches-sd.ppm patches-hd.ppm patches-hlg.ppm
# A moving 576i picture (top field first, coded as fields) and the same moments made progressive:
# 50 pictures a second, a white bar moving 24 pixels between them; the top field takes the even ones.
ff -f lavfi -i "testsrc2=size=720x576:rate=50[in];color=c=white:size=64x576:rate=50[bar];[in][bar]overlay=x='mod(n*24\,656)':shortest=1" \
    -frames:v 20 -c:v ffv1 moving50.mkv
ff -i moving50.mkv -vf tinterlace=mode=interleave_top -flags +ilme+ildct -field_order tt -c:v libx264 -pix_fmt yuv420p -g 5 \
    colour-interlaced.mkv
ff -i moving50.mkv -vf "select='not(mod(n,2))',setpts=N/25/TB" -r 25 -c:v libx264 -pix_fmt yuv420p -g 5 colour-progressive.mkv
rm moving50.mkv

# Seek-bar previews: VP9 in WebM, which a browser plays, twenty seconds; and a
# variable frame rate, 25 pictures a second for two seconds in four, else 2.5.
ff -f lavfi -i "$(pattern 320x180)" -t 20 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 50 \
    -pix_fmt yuv420p clip.webm
ff -f lavfi -i "$(pattern 320x180)" -t 12 -vf "select='lt(mod(t\,4)\,2)+not(mod(n\,10))'" -fps_mode vfr \
    -c:v libx264 -g 25 -pix_fmt yuv420p vfr.mkv
# A minute with key frames 10 s apart, in MP4 and the same stream in MPEG-TS:
# a picture every 2 s meets each key frame several times.
ff -f lavfi -i "$(pattern 160x90)" -t 60 -c:v libx264 -g 250 -keyint_min 250 -sc_threshold 0 -crf 40 \
    -pix_fmt yuv420p longgop.mp4
ff -i longgop.mp4 -c copy longgop.ts

echo "$digest" > .stamp
