#!/usr/bin/env bash
# The step of hub_model_dictation.sh that runs beside a Tamsel which has loaded the default pack
# (scripts/dictate --once-loaded, TAMSEL_LOG naming its log): `Tamsel model fetch` installs the pack
# NAME into the running Tamsel's tree and tells it; the running Tamsel switches to it, the model-ready
# notice armed, within 120 s.
#   hub_model_switch.sh NAME COMMAND...   (COMMAND: the fetch, with its hub environment)
set -euo pipefail
name=$1
shift
die() {
  echo "switch: $1" >&2
  exit 1
}
[ -n "${TAMSEL_LOG:-}" ] || die "no TAMSEL_LOG"
grep -q 'APP: ENGINE: loaded default-pack$' "$TAMSEL_LOG" || die "not the default pack at first"
out=$("$@" 2>&1) || die "model fetch failed: $out"
echo "$out" | grep -q ' (qwen3-asr-0.6b)\. The running Tamsel switches to it now\.$' || die "no switch announced: $out"
for _ in $(seq 1200); do
  grep -q "APP: ENGINE: loaded $name\$" "$TAMSEL_LOG" && break
  sleep 0.1
done
grep -q "APP: ENGINE: loaded $name\$" "$TAMSEL_LOG" || die "the running Tamsel did not load $name in 120 s"
grep -q "APP: INSTANCE: a command installed the pack $name; switching to it" "$TAMSEL_LOG" || die "the request did not arrive"
grep -q "APP: PACK SWITCH: installed .*/$name\$" "$TAMSEL_LOG" || die "no pack switch"
# The notice is armed before the switch begins, so that the switch's end finds it armed or refused.
armed=$(grep -n 'APP: MODEL READY NOTIFY: permission ' "$TAMSEL_LOG" | head -1 | cut -d: -f1)
switched=$(grep -n 'APP: PACK SWITCH: installed ' "$TAMSEL_LOG" | head -1 | cut -d: -f1)
[ -n "$armed" ] || die "the model-ready notice was not armed"
[ "$armed" -lt "$switched" ] || die "the switch began before the notice was armed"
echo "switched to $name"
