#!/bin/sh
# Makes the caption tests' media into the folder given (in the build folder), with sox and ffmpeg:
#   sweep.mkv   100 s of stereo FLAC at 48 kHz, a different sweep on each channel
#   sweep.f32   ffmpeg's own 16 kHz mono float reading of it (the reference)
#   gap.mkv     16 kHz mono PCM: 5.12 s of noise, a 3 s hole in the timestamps, 4.88 s more
#   gap.f32     the 10 s of noise without the hole, as 16 kHz mono float
#   leap.mkv    the same with a hole of 100 s
#   switch.mp3  2 s of a 440 Hz tone, mono at 44.1 kHz, then 2 s of 880 Hz, stereo at 22.05 kHz:
#               one stream whose rate and channels change midway
#   speech.mp4  20 s of a small black H.264 picture with AAC sound: espeak-ng's voice from 6 s on
# player/testing/make_media.sh makes the folder once, under its lock, in a private folder that it renames
# into place, and stamps it (a changed script makes it anew): it calls this script back with --into.
set -eu
[ "$1" = --into ] || exec /bin/sh "$(dirname "$0")/../../testing/make_media.sh" "$1" "$0"
work=$2
ff="ffmpeg -hide_banner -loglevel error -nostdin -y"

sox -n -r 48000 -c 2 -b 16 "$work/sweep.wav" synth 100 sine 150-3000 sine 4000-300 gain -6
$ff -i "$work/sweep.wav" -c:a flac "$work/sweep.mkv"
$ff -i "$work/sweep.mkv" -ac 1 -ar 16000 -f f32le "$work/sweep.f32"
rm "$work/sweep.wav"

sox -n -r 16000 -c 1 -b 16 "$work/noise.wav" synth 10 whitenoise gain -10
$ff -i "$work/noise.wav" -af "asetpts='if(gte(T,5),PTS+3/TB,PTS)'" -c:a pcm_s16le "$work/gap.mkv"
$ff -i "$work/noise.wav" -f f32le "$work/gap.f32"
$ff -i "$work/noise.wav" -af "asetpts='if(gte(T,5),PTS+100/TB,PTS)'" -c:a pcm_s16le "$work/leap.mkv"
rm "$work/noise.wav"

sox -n -r 44100 -c 1 -b 16 "$work/low.wav" synth 2 sine 440 gain -6
sox -n -r 22050 -c 2 -b 16 "$work/high.wav" synth 2 sine 880 gain -6
for part in low high; do $ff -i "$work/$part.wav" -c:a libmp3lame -b:a 64k -write_xing 0 "$work/$part.mp3"; done
cat "$work/low.mp3" "$work/high.mp3" > "$work/switch.mp3"
rm "$work/low.wav" "$work/high.wav" "$work/low.mp3" "$work/high.mp3"

espeak-ng -w "$work/voice.wav" "Hello world. This is a caption test, spoken by a machine."
$ff -f lavfi -i color=black:s=64x64:r=25:d=20 -i "$work/voice.wav" -filter:a "adelay=6000,apad" -t 20 \
  -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/speech.mp4"
rm "$work/voice.wav"
