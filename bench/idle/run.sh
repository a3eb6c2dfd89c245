#!/usr/bin/env bash
# Idle benchmark of the real quillbox binary, measured from outside: for each idle state, the
# wake-ups a second (voluntary context switches of all the process's threads, summed from
# /proc/PID/task/*/status) and the CPU time per minute (utime + stime from /proc/PID/stat) over a
# window of SECONDS, against an empty Qt Widgets program (bench/startup/empty) in the same session.
# IDLE_THREADS=1 adds each thread's switches to its row.
# The states, each after a settle of 3 s (11 s in the tray, where the balloon shows for 10 s):
#   start-up  quillbox with no account, the window shown (the prompt to add a user);
#   shown     signed in against the emulator (the demo account saved beforehand), window shown;
#   tray      the same window minimised, so hidden behind the tray icon (trayer is the tray);
#   catalog   the status catalog opened with the main window's button.
# Everything runs in one Xvfb + openbox + trayer session in a private network namespace with the
# emulator on port 80 (scripts/netns-run.sh), so no request leaves the machine.
#
#   bench/idle/run.sh [BUILD_DIR] [SECONDS]      (defaults: build, 10)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" != --inner ]; then
  build=$(realpath -m "${1:-$root/build}")
  seconds=${2:-10}
  . scripts/deps.sh
  ensure_packages $QUILLBOX_BUILD_PACKAGES $QUILLBOX_TEST_PACKAGES $QUILLBOX_RUN_PACKAGES
  [ -f "$build/CMakeCache.txt" ] || configure_build "$build"
  cmake --build "$build" -j "$(nproc)" --target quillbox catalog_base startup_empty vkemu e2e_acclst
  echo "build type: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt"), $(grep -q '^QUILLBOX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && echo sanitizers ON || echo no sanitizers)"
  exec scripts/netns-run.sh -- scripts/xsession.sh --tray -- "$0" --inner "$build" "$seconds"
fi

build=$2
seconds=$3
quillbox=$build/app/quillbox
empty=$build/bench/startup/startup_empty
work=$(mktemp -d /tmp/quillbox-idle.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
"$build/tools/vkemu/vkemu" --listen 127.0.0.1 --port 80 --demo --log "$work/vkemu.log" >"$work/vkemu.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q '^PORT 80$' "$work/vkemu.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^PORT 80$' "$work/vkemu.out" || { echo "the emulator did not start" >&2; cat "$work/vkemu.out" >&2; exit 1; }
read -r _ _ login _ password < <(grep '^DEMO ' "$work/vkemu.out" | head -n1)

unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillbox-bench-bus
hz=$(getconf CLK_TCK)

fresh_home() {
  export XDG_DATA_HOME=$work/$1/data XDG_RUNTIME_DIR=$work/$1/run
  mkdir -p "$XDG_DATA_HOME/Quillbox" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# until SECONDS COMMAND...: polls COMMAND every 50 ms; fails after SECONDS.
until_true() {
  local limit=$(($1 * 20))
  shift
  for _ in $(seq 1 "$limit"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
is_mapped() { [ -n "$(window_of "$1")" ]; }
is_unmapped() { [ -z "$(window_of "$1")" ]; }

# switches PID: "tid name count" per thread, count its voluntary context switches so far.
switches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v t="${t##*/}" '/^Name:/ {n = $2} /^voluntary_ctxt_switches/ {print t, n, $2}' "$t/status" 2>/dev/null || true
  done
}
# ticks PID: utime + stime of the whole process, ended threads included.
ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }

# measure LABEL PID [SETTLE]: settles (3 s by default), then one window of $seconds; prints a row.
measure() {
  sleep "${3:-3}"
  kill -0 "$2" 2>/dev/null || { echo "$1: the program ended" >&2; exit 1; }
  local t0 t1
  switches "$2" >"$work/before"; t0=$(ticks "$2")
  sleep "$seconds"
  switches "$2" >"$work/after"; t1=$(ticks "$2")
  # A thread born in the window counts from 0; one that ended in it is counted up to the start
  # only (its last switches are lost with it), and the ended ones are named.
  awk -v l="$1" -v dt=$((t1 - t0)) -v s="$seconds" -v hz="$hz" '
    NR == FNR {before[$1] = $3; name[$1] = $2; next}
    {d += $3 - ($1 in before ? before[$1] : 0); seen[$1] = 1; n++; if (ENVIRON["IDLE_THREADS"] != "") busy = busy sprintf(" %s:%d", $2, $3 - before[$1])}
    END {
      for (t in before) if (!(t in seen)) gone = gone " " name[t]
      printf "%-34s %12.1f %16.0f %8d%s%s\n", l, d / s, dt * 1000 / hz * 60 / s, n,
        (gone == "" ? "" : "  (ended:" gone ")"), busy
    }' "$work/before" "$work/after"
}

printf '%-34s %12s %16s %8s\n' "idle state ($seconds s each)" "wake-ups/s" "CPU ms/minute" threads

# The empty program: shown, then minimised (it has no tray, so it stays iconified).
fresh_home empty
"$empty" >"$work/empty.out" 2>&1 &
e=$!
pids+=("$e")
until_true 10 is_mapped "Empty Qt Widgets program" || { echo "the empty program showed no window" >&2; exit 1; }
measure "empty program, window shown" "$e"
xdotool windowminimize "$(window_of "Empty Qt Widgets program")"
measure "empty program, minimised" "$e"
kill "$e"; wait "$e" 2>/dev/null || true

# Quillbox with no account: idle right after start-up.
fresh_home none
"$quillbox" >"$work/none.out" 2>&1 &
q=$!
pids+=("$q")
until_true 10 is_mapped "Quillbox 3.01" || { echo "quillbox showed no window" >&2; exit 1; }
measure "quillbox, no account, window shown" "$q"
kill "$q"; wait "$q" 2>/dev/null || true

# Quillbox signed in: the demo account saved beforehand signs in when the window is activated.
fresh_home signed
"$build/tests/e2e/e2e_acclst" "$XDG_DATA_HOME/Quillbox" "Demo" "$login" "$password"
"$quillbox" >"$work/signed.out" 2>&1 &
q=$!
pids+=("$q")
until_true 15 grep -q 'method=activity.get' "$work/vkemu.log" ||
  { echo "quillbox did not sign in" >&2; cat "$work/signed.out" >&2; exit 1; }
measure "quillbox, signed in, window shown" "$q"
w=$(window_of "Quillbox 3.01")
xdotool windowminimize "$w"
until_true 10 is_unmapped "Quillbox 3.01" || { echo "quillbox did not hide in the tray" >&2; exit 1; }
# The first minimise shows the tray's balloon for 10 s: idle starts once it is gone.
measure "quillbox, signed in, in the tray" "$q" 11
# Back from the tray by a second start (the hand-over), then the catalog from its button.
"$quillbox" >/dev/null 2>&1 || true
until_true 10 is_mapped "Quillbox 3.01" || { echo "quillbox did not come back from the tray" >&2; exit 1; }
w=$(window_of "Quillbox 3.01")
width=$(xwininfo -id "$w" | awk '/Width:/ {print $2}')
xdotool mousemove --window "$w" $((width - 60)) 11 click 1
until_true 10 is_mapped "Лучшие статусы в контакте" || { echo "the catalog did not open" >&2; exit 1; }
measure "quillbox, signed in, catalog open" "$q"
xdotool mousemove 0 0
kill "$q"; wait "$q" 2>/dev/null || true
