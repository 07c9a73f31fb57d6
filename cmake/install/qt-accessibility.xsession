# -*- sh -*-
# Sourced by Xsession(5) for the X sessions that systemd's environment.d does not reach: Qt programs
# look at the desktop's accessibility switch only as they start, so one started before Tamsel
# switched it on would never say that its focused field is a password field.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON
if [ -x /usr/bin/dbus-update-activation-environment ]; then
  dbus-update-activation-environment --systemd QT_LINUX_ACCESSIBILITY_ALWAYS_ON
fi
