#!/usr/bin/env bash
# The main job's dictation (scripts/dictate) with what a new user may hand it, one case a run:
#   long-header  a WAV whose header claims 13 hours holds 2 s: the key is held for what is there
#   undecodable  a file that is no sound: refused at once in one line naming the file
#   too-long     an hour and a second of sound: refused, naming the limit
#   broken-pack  a pack whose weights are cut short: refused within seconds with the file and the
#                reason, the same line once in Tamsel's log (`Tamsel logs`)
#   mid-line     dictated before a word: one space on each side
#   input-method-killed  TamselInput killed (SIGKILL) while the key is held: the final text is kept
#                for the user (the Scratchpad, with the undelivered notice) once, and the field,
#                which keeps what the dead input method showed, never gets it later
#   input-method-killed-at-release  TamselInput killed (SIGKILL) as the key is released, and the key
#                pressed again at once: the first text is kept for the user at once (no 30 s wait),
#                the second press dictates and its text is kept or typed; nothing is lost
#   dictate_cases.sh CASE   (TAMSEL_BUILD_DIR names the build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${TAMSEL_BUILD_DIR:-build}")
work=$(mktemp -d /tmp/tamsel-dictate-case-XXXXXX)
trap 'rm -rf "$work"' EXIT

die() {
  echo "dictate case $case: $1" >&2
  [ ! -s "$work/err" ] || sed 's/^/  | /' "$work/err" >&2
  exit 1
}
# Runs scripts/dictate with the arguments, bounded by $limit seconds; its status in $status, its
# standard error in $work/err and its run time in $took (seconds).
limit=120
dictate() {
  local start
  start=$(date +%s)
  status=0
  timeout "$limit" bash scripts/dictate "$@" >"$work/out" 2>"$work/err" || status=$?
  took=$(( $(date +%s) - start ))
  [ "$status" -ne 124 ] || die "scripts/dictate still ran after $limit s"
}

case=${1:?a case name}
case $case in
  long-header)
    espeak-ng -v en-us -s 150 -w "$work/spoken.wav" "Meet me at the station."
    # The data chunk's length (4 bytes after "data") claims 0x7ffffff0 bytes.
    at=$(grep -obUa data "$work/spoken.wav" | head -1 | cut -d: -f1)
    cp "$work/spoken.wav" "$work/long.wav"
    printf '\xf0\xff\xff\x7f' | dd of="$work/long.wav" bs=1 seek=$((at + 4)) conv=notrunc status=none
    claimed=$(soxi -D "$work/long.wav")
    awk -v s="$claimed" 'BEGIN { exit !(s > 40000) }' || die "the header claims only $claimed s"
    limit=60
    # --expect checks the field itself: "hello world" and the space a commit without submit sends.
    dictate "$work/long.wav" --expect "hello world "
    [ "$status" -eq 0 ] || die "exit status $status"
    [ "$(cat "$work/out")" = "hello world" ] || die "it printed \"$(cat "$work/out")\""
    ;;
  undecodable)
    head -c 4096 /dev/urandom >"$work/noise.wav"
    dictate "$work/noise.wav"
    [ "$status" -ne 0 ] || die "a file that is no sound was dictated"
    [ "$(wc -l <"$work/err")" -eq 1 ] || die "not one line"
    grep -q "^dictate: speech failed: cannot decode $work/noise.wav: " "$work/err" || die "the file is not named"
    ;;
  too-long)
    sox -n -r 8000 -c 1 -b 8 "$work/long.wav" trim 0 3601
    dictate "$work/long.wav"
    [ "$status" -ne 0 ] || die "an hour and a second was dictated"
    grep -q "^dictate: speech failed: $work/long.wav is longer than the limit of 3600 s (one hour)$" "$work/err" ||
      die "the limit is not named"
    ;;
  broken-pack)
    pack=$build/default-pack
    "${TAMSEL_PYTHON:-/usr/bin/python3}" tools/default_pack.py "$pack" >/dev/null
    mkdir "$work/pack"
    ln "$pack/vocab.json" "$pack/merges.txt" "$work/pack/"
    head -c 1000000 "$pack/model.safetensors" >"$work/pack/model.safetensors"
    limit=60
    TAMSEL_DICTATE_KEEP=1 dictate --pack "$work/pack"
    run=$(sed -n "s/^dictate: the run's files are in //p" "$work/err")
    [ -z "$run" ] || trap 'rm -rf "$work" "$run"' EXIT
    [ "$status" -ne 0 ] || die "a broken pack was dictated with"
    [ "$took" -le 30 ] || die "the refusal took $took s"
    said="pack $work/pack did not load: $work/pack/model.safetensors: "
    grep -q "^dictate: model: $said" "$work/err" || die "the file and the reason are not named"
    logged=$(XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config XDG_RUNTIME_DIR=$run/run XDG_STATE_HOME=$run/state \
      "$build/bin/Tamsel" logs --grep "did not load")
    [ "$(grep -c "APP: ENGINE: $said" <<<"$logged")" -eq 1 ] || die "Tamsel's log holds, of it: $logged"
    ;;
  mid-line)
    dictate --field "Meet me at |tomorrow." --expect "Meet me at hello world tomorrow."
    [ "$status" -eq 0 ] || die "exit status $status"
    ;;
  input-method-killed)
    TAMSEL_DICTATE_KEEP=1 dictate --kill-input-method
    run=$(sed -n "s/^dictate: the run's files are in //p" "$work/err")
    [ -z "$run" ] || trap 'rm -rf "$work" "$run"' EXIT
    [ "$status" -eq 0 ] || die "exit status $status"
    # The field keeps the marked text the input method showed when it died, as plain text, and
    # gets nothing more: the text kept for the user is not typed as well.
    printed=$(cat "$work/out")
    [[ $printed == hello* && $printed != *"hello world"* ]] || die "the field ends with \"$printed\""
    logged=$(XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config XDG_RUNTIME_DIR=$run/run XDG_STATE_HOME=$run/state \
      "$build/bin/Tamsel" logs --grep "kept for the user|UNDELIVERED: kept|NOTICE: Couldn't type")
    [ "$(grep -c "kept for the user" <<<"$logged")" -eq 1 ] || die "not kept once: $logged"
    grep -q "UNDELIVERED: kept len=11 from Editor in the Scratchpad" <<<"$logged" || die "not in the Scratchpad: $logged"
    grep -q "NOTICE: Couldn't type into Editor. Your words are in the Scratchpad." <<<"$logged" || die "no notice: $logged"
    ;;
  input-method-killed-at-release)
    # The sentence twice, two seconds apart: the second press hears the second.
    espeak-ng -v en-us -s 150 -w "$work/once.wav" "hello world"
    sox "$work/once.wav" -p pad 0 2.0 | sox - "$work/once.wav" "$work/twice.wav"
    TAMSEL_DICTATE_KEEP=1 dictate "$work/twice.wav" --kill-input-method-at-release
    run=$(sed -n "s/^dictate: the run's files are in //p" "$work/err")
    [ -z "$run" ] || trap 'rm -rf "$work" "$run"' EXIT
    [ "$status" -eq 0 ] || die "exit status $status"
    grep "from the kill" "$work/err" || true
    logged=$(XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config XDG_RUNTIME_DIR=$run/run XDG_STATE_HOME=$run/state \
      "$build/bin/Tamsel" logs --grep "kept for the user|ime=committed|Dictation request ignored|did not end within|NOTICE: Couldn't type")
    kept=$(grep -c "kept for the user" <<<"$logged" || true)
    committed=$(grep -c "ime=committed" <<<"$logged" || true)
    [ $((kept + committed)) -eq 2 ] || die "not both dictations kept or typed: $logged"
    ! grep -q "Dictation request ignored" <<<"$logged" || die "the second press was ignored: $logged"
    ! grep -q "did not end within" <<<"$logged" || die "the hand-off waited for its watchdog: $logged"
    [ "$(grep -c "NOTICE: Couldn't type into Editor" <<<"$logged" || true)" -eq "$kept" ] || die "a kept text without its notice: $logged"
    ;;
  *) die "no such case" ;;
esac
echo "dictate case $case: ok"
