#!/bin/sh
# Makes the display a scaled desktop of two monitors, then runs the command: Xft.dpi 192 (twice the
# unscaled 96, as GTK's and Qt's settings write it), the 2560 × 1600 root window split by RandR into
# "Left" (the primary, the output's own) and "Right". The server must keep its state between
# clients (Xvfb -noreset).
set -eu
printf 'Xft.dpi:\t192\n' | xrdb -nocpp -merge
xrandr --setmonitor '*Left' 1280/340x1600/450+0+0 screen
xrandr --setmonitor Right 1280/340x1600/450+1280+0 none
exec "$@"
