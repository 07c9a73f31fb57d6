#!/bin/sh
# Makes the playback engine's test media into the folder given (in the build folder), with ffmpeg:
#   movie.mkv      H.264 High 10, 5.1 AC-3 and two AAC tracks titled "Commentary" and "English AD",
#                  a SubRip and a WebVTT track, two chapters, and a start time of 10 s
#   movie.mp4      HEVC Main 10 tagged PQ (BT.2020), AAC, chapters
#   truncated.mkv  the first 40 % of movie.mkv
#   surround.mka   1.5 s of 7.1 16-bit PCM at 44.1 kHz, a different tone on each channel
#   pictures.mkv   H.264 8-bit 4:2:2 720x576 with sample aspect 4:3, and H.264 8-bit 4:2:0 160x90
#   subs.srt, subs.vtt   the texts the subtitle tracks were made from
# player/testing/make_media.sh makes the folder once, under its lock, in a private folder that it renames
# into place, and stamps it (a changed script makes it anew): it calls this script back with --into.
set -eu
[ "$1" = --into ] || exec /bin/sh "$(dirname "$0")/../../testing/make_media.sh" "$1" "$0"
work=$2
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"

cat >"$work/subs.srt" <<'SRT'
1
00:00:00,500 --> 00:00:01,250
First cue.

2
00:00:01,500 --> 00:00:02,750
Second cue,
two lines.

3
00:00:03,000 --> 00:00:03,900
<i>Third</i> cue.
SRT
cat >"$work/subs.vtt" <<'VTT'
WEBVTT

00:00:00.750 --> 00:00:01.500
Premier.

00:00:02.000 --> 00:00:03.000
Deuxième.
VTT
cat >"$work/chapters.txt" <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=2000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=2000
END=4000
title=
META
# The Matroska title starts near 10 s: its chapters at 11 s and 12 s, one of them untitled.
sed -e 's/^START=0$/START=11000/' -e 's/^END=2000$/END=12000/' -e 's/^START=2000$/START=12000/' \
    -e 's/^END=4000$/END=14000/' "$work/chapters.txt" >"$work/chapters10.txt"

$ff -f lavfi -i testsrc2=size=320x180:rate=25:duration=4 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
    -f lavfi -i sine=frequency=550:sample_rate=48000:duration=4 \
    -f lavfi -i sine=frequency=660:sample_rate=44100:duration=4 \
    -i "$work/subs.srt" -i "$work/subs.vtt" -i "$work/chapters10.txt" \
    -map 0:v -map 1:a -map 2:a -map 3:a -map 4:s -map 5:s -map_chapters 6 \
    -c:v libx264 -preset veryfast -profile:v high10 -pix_fmt yuv420p10le -g 25 -vf setsar=4/3 \
    -c:a:0 ac3 -ac:a:0 6 -c:a:1 aac -ac:a:1 2 -c:a:2 aac -c:s:0 srt -c:s:1 webvtt \
    -metadata:s:a:0 language=eng -metadata:s:a:1 language=eng -metadata:s:a:1 title=Commentary \
    -metadata:s:a:2 language=eng -metadata:s:a:2 "title=English AD" \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre \
    -disposition:a:0 default -disposition:a:1 0 -disposition:a:2 0 \
    -output_ts_offset 10 "$work/movie.mkv"

$ff -f lavfi -i testsrc2=size=320x240:rate=24000/1001:duration=3 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -i "$work/chapters.txt" \
    -map 0:v -map 1:a -map_chapters 2 \
    -c:v libx265 -preset ultrafast -profile:v main10 -pix_fmt yuv420p10le -x265-params log-level=error \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -tag:v hvc1 \
    -c:a aac -metadata:s:a:0 language=fre "$work/movie.mp4"

$ff -f lavfi -i "aevalsrc=$(for f in 200 300 400 50 500 600 700 800; do printf '0.5*sin(%s*2*PI*t)|' $f; done | sed 's/|$//'):s=44100:c=7.1:d=1.5" \
    -c:a pcm_s16le "$work/surround.mka"

$ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.24 -f lavfi -i testsrc2=size=160x90:rate=25:duration=0.4 \
    -map 0:v -map 1:v -c:v libx264 -preset veryfast -g 5 -pix_fmt:v:0 yuv422p -pix_fmt:v:1 yuv420p \
    -filter:v:0 setsar=4/3 "$work/pictures.mkv"

size=$(stat -c %s "$work/movie.mkv")
head -c $((size * 2 / 5)) "$work/movie.mkv" >"$work/truncated.mkv"

rm -f "$work/chapters.txt" "$work/chapters10.txt"
chmod 755 "$work"
