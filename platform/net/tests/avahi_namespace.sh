#!/bin/sh
# The avahi-daemon of the discovery lane, inside a network namespace and a mount namespace of its
# own so that its multicast never reaches the machine's network and its pid file never meets another
# daemon's. Run as: unshare -n -m --propagation private sh avahi_namespace.sh FOLDER
# FOLDER receives the private system bus (FOLDER/system_bus), the daemons' configuration and logs.
# Prints "ready" once both daemons have been started; SIGTERM to the process group ends both, and this
# script waits for them, so that nothing is left behind.
set -eu
folder=$1

cat >"$folder/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$folder/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

cat >"$folder/avahi-daemon.conf" <<CONF
[server]
host-name=tamsel-lane
use-ipv4=yes
use-ipv6=no
allow-interfaces=tslveth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

# A veth pair whose two ends are up: multicast needs an interface with a carrier.
ip link set lo up
ip link add tslveth0 type veth peer name tslveth1
ip addr add 10.77.0.1/24 dev tslveth0
ip addr add 10.77.0.2/24 dev tslveth1
ip link set tslveth0 up
ip link set tslveth1 up

mkdir -p /run/avahi-daemon
mount -t tmpfs tamsel-avahi /run/avahi-daemon

dbus-daemon --config-file="$folder/system-bus.conf" --nofork --nopidfile >"$folder/dbus.log" 2>&1 &
bus=$!
trap 'kill $bus ${avahi:-} 2>/dev/null; wait' TERM
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/system_bus"
# The bus first: avahi-daemon gives up when it finds none.
for _ in $(seq 1 100); do
  [ -S "$folder/system_bus" ] && break
  sleep 0.1
done
avahi-daemon -f "$folder/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits >"$folder/avahi.log" 2>&1 &
avahi=$!
echo ready
wait
