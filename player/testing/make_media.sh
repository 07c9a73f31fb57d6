#!/bin/sh
# Makes the media that the media server stand-in serves, into the folder given (in the build
# folder): a 12-second 640x360 H.264 title (2-second GOP, no B-frames) with two AAC tracks and a
# subtitle track, the same title as HLS with fMP4 segments and as MPEG-TS HLS, trickplay tile sheets
# and small PNG artwork. Nothing is downloaded. Several test processes may call it at once: the
# first makes the media under a lock, in a private folder renamed into place; the others find it made.
# The folder's stamp is this script's SHA-256, so a changed script makes the media anew.
#
#   make_media.sh OUT          the media server stand-in's media
#   make_media.sh OUT MAKER    the media that the script MAKER writes when called as `MAKER --into FOLDER`
#                              (the player's tests' own fixtures, player/*/tests/make_fixtures.sh), with
#                              the same lock, private folder and stamp (of this script and MAKER)
set -eu
out=$1
maker=${2:-}
stamp=$({ cat "$0"; [ -z "$maker" ] || cat "$maker"; } | sha256sum | cut -d' ' -f1)
made() { [ "$(cat "$out/made" 2>/dev/null)" = "$stamp" ]; }
made && exit 0
mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9
made && exit 0
rm -rf "$out"
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT
finish() {
  echo "$stamp" >"$work/made"
  mv "$work" "$out"
  trap - EXIT
}
if [ -n "$maker" ]; then
  /bin/sh "$maker" --into "$work"
  finish
  exit 0
fi
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"

# The title's English subtitles, also served by the server as its text subtitle stream.
cat >"$work/title.eng.srt" <<'SRT'
1
00:00:01,000 --> 00:00:03,500
Stand-in subtitles, first line.

2
00:00:05,000 --> 00:00:07,250
<i>Second</i> line &amp; more.

3
00:00:09,000 --> 00:00:11,000
Third line.
SRT
cat >"$work/title.fre.srt" <<'SRT'
1
00:00:02,000 --> 00:00:04,000
Première ligne.
SRT

# 25 frames a second, a key frame every 50 frames and at no other place: 2-second GOPs that the
# HLS forms cut into 2-second segments. MP4 holds text subtitles as mov_text and a track title as its
# handler name.
$ff -f lavfi -i testsrc2=size=640x360:rate=25:duration=12 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 \
    -f lavfi -i sine=frequency=660:sample_rate=48000:duration=12 \
    -i "$work/title.eng.srt" \
    -map 0:v -map 1:a -map 2:a -map 3:s \
    -c:v libx264 -preset veryfast -profile:v main -level:v 3.0 -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 \
    -c:a aac -b:a 96k -ac 2 -c:s mov_text \
    -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -metadata:s:a:1 title=Commentary -metadata:s:a:1 handler_name=Commentary \
    -metadata:s:s:0 language=eng -movflags +faststart "$work/title.mp4"

# The HLS forms carry the video and the first audio track, as a transcoder's output would. The fMP4
# form has no edit lists, so every track's first fragment presents at 0 (a transcoder's timeline,
# which a generated caption rendition can be laid over); without that the video is delayed by the
# audio's priming.
mkdir -p "$work/hls-fmp4" "$work/hls-ts"
$ff -i "$work/title.mp4" -map 0:v -map 0:a:0 -c copy -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_options use_editlist=0 \
    -hls_segment_filename "$work/hls-fmp4/seg%d.m4s" \
    -master_pl_name master.m3u8 "$work/hls-fmp4/main.m3u8"
$ff -i "$work/title.mp4" -map 0:v -map 0:a:0 -c copy -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_type mpegts -hls_segment_filename "$work/hls-ts/seg%d.ts" \
    -master_pl_name master.m3u8 "$work/hls-ts/main.m3u8"
# The masters name their codecs, as a transcoder's do: H.264 Main at level 3.0 and AAC-LC.
sed -i 's/^#EXT-X-STREAM-INF:.*$/&,CODECS="avc1.4d401e,mp4a.40.2"/' "$work/hls-fmp4/master.m3u8" "$work/hls-ts/master.m3u8"

# Trickplay: one 160x90 thumbnail a second, 3x3 to a sheet (12 thumbnails, two sheets).
mkdir -p "$work/trickplay/160"
$ff -i "$work/title.mp4" -vf "fps=1,scale=160:90,tile=3x3" -start_number 0 "$work/trickplay/160/%d.jpg"

# Artwork.
mkdir -p "$work/images"
$ff -f lavfi -i "color=c=navy:size=200x300" -frames:v 1 "$work/images/primary.png"
$ff -f lavfi -i "testsrc2=size=320x180" -frames:v 1 "$work/images/backdrop.png"
$ff -f lavfi -i "color=c=darkgreen:size=320x180" -frames:v 1 "$work/images/thumb.png"
# Logos as servers keep them: the title's wordmark on a transparent ground, one per item with a logo
# (in the application's typeface, which the setup installs).
bold=$(fc-match -f '%{file}' 'Open Sans:bold')
for logo in "filmharbour:THE HARBOUR" "seriesatlas:ATLAS"; do
  $ff -f lavfi -i "color=c=black@0:size=400x100,format=rgba,drawtext=fontfile=$bold:text='${logo#*:}':fontcolor=white:fontsize=50:x=(w-tw)/2:y=(h-th)/2" \
    -frames:v 1 "$work/images/logo-${logo%%:*}.png"
done
$ff -f lavfi -i "color=c=gray:size=120x160" -frames:v 1 "$work/images/person.png"

finish
