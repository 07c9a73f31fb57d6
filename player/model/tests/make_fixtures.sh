#!/bin/sh
# Makes the player model's test media into the folder given (in the build folder), with ffmpeg:
#   two-tracks.mp4  10 s of a small H.264 picture at 25 frames a second with two AAC tracks, the
#                   first tagged "eng", the second "fra" (a different tone each), and three chapters
#                   starting at 0, 3 and 6 s
#   subtitles.mkv   4 s of video with the same two cues (0.5–1.5 s "Hello", 2–3 s "World") as a
#                   SubRip track (stream 1, "eng"), an ASS track (stream 2, "fra") and an AAC
#                   track (stream 3, "eng")
# player/testing/make_media.sh makes the folder once, under its lock, in a private folder that it renames
# into place, and stamps it (a changed script makes it anew): it calls this script back with --into.
set -eu
[ "$1" = --into ] || exec /bin/sh "$(dirname "$0")/../../testing/make_media.sh" "$1" "$0"
work=$2
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"

cat >"$work/chapters.txt" <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=3000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=3000
END=6000
title=Middle
[CHAPTER]
TIMEBASE=1/1000
START=6000
END=10000
title=End
META
$ff -f lavfi -i testsrc=s=96x64:r=25:d=10 -f lavfi -i sine=f=440:d=10:r=48000 -f lavfi -i sine=f=660:d=10:r=48000 \
  -i "$work/chapters.txt" -map 0:v -map 1:a -map 2:a -map_metadata 3 -map_chapters 3 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -t 10 "$work/two-tracks.mp4"
rm "$work/chapters.txt"
printf '1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n' >"$work/cues.srt"
$ff -f lavfi -i testsrc=s=64x48:r=10:d=4 -i "$work/cues.srt" -i "$work/cues.srt" -f lavfi -i sine=f=440:d=4:r=48000 \
  -map 0:v -map 1 -map 2 -map 3:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s:0 srt -c:s:1 ass \
  -c:a aac -b:a 64k -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra -metadata:s:a:0 language=eng \
  "$work/subtitles.mkv"
rm "$work/cues.srt"
