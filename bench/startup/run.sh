#!/usr/bin/env bash
# Start-up benchmark of the real quillbox binary, measured from outside (bench/startup/probe):
#   1. exec to the first painted main window, quillbox with no accounts against two baselines, all
#      three in turn, RUNS each: an empty Qt Widgets program of the same window size
#      (bench/startup/empty), and a static mock-up of the main window with the same widgets, texts,
#      pictures and fonts but nothing else (bench/startup/mockup), which any program showing this
#      window must pay;
#   2. the peak RSS of the same runs (each program ended with SIGTERM 300 ms after its first paint),
#      and, as a diagnostic, quillbox's with libcurl made unloadable: what the HTTP library and
#      the TLS libraries under it add once the version check has loaded them;
#   3. sign-in as the user sees it: from the main window receiving the focus (its activation) to the
#      first repaint of the editor after the emulator received activity.get, RUNS times.
# Everything runs in one Xvfb + openbox session inside a private network namespace with the
# emulator on port 80 (scripts/netns-run.sh), so no request leaves the machine.
#
#   bench/startup/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if [ "${1:-}" != --inner ]; then
  build=$(realpath -m "${1:-$root/build}")
  runs=${2:-20}
  . scripts/deps.sh
  ensure_packages $QUILLBOX_BUILD_PACKAGES $QUILLBOX_TEST_PACKAGES $QUILLBOX_RUN_PACKAGES
  [ -f "$build/CMakeCache.txt" ] || configure_build "$build"
  # The baselines are built here, by the same compiler with the same flags as quillbox.
  cmake --build "$build" -j "$(nproc)" --target quillbox catalog_base startup_empty startup_mockup startup_probe vkemu e2e_acclst
  echo "build type: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt"), $(grep -q '^QUILLBOX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && echo sanitizers ON || echo no sanitizers)"
  exec scripts/netns-run.sh -- scripts/xsession.sh -- "$0" --inner "$build" "$runs"
fi

build=$2
runs=$3
quillbox=$build/app/quillbox
empty=$build/bench/startup/startup_empty
mockup=$build/bench/startup/startup_mockup
probe=$build/bench/startup/startup_probe
work=$(mktemp -d /tmp/quillbox-bench.XXXXXX)
"$build/tools/vkemu/vkemu" --listen 127.0.0.1 --port 80 --demo --log "$work/vkemu.log" >"$work/vkemu.out" 2>&1 &
emu=$!
trap 'kill "$emu" 2>/dev/null || true; wait "$emu" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  grep -q '^PORT 80$' "$work/vkemu.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^PORT 80$' "$work/vkemu.out" || { echo "the emulator did not start" >&2; cat "$work/vkemu.out" >&2; exit 1; }
read -r _ _ login _ password < <(grep '^DEMO ' "$work/vkemu.out" | head -n1)

unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillbox-bench-bus

# fresh_home N: a new data and runtime folder, so every start is a first start.
fresh_home() {
  export XDG_DATA_HOME=$work/home$1/data XDG_RUNTIME_DIR=$work/home$1/run
  mkdir -p "$XDG_DATA_HOME/Quillbox" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR == 0) exit 1; print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
range() { sort -n | awk 'NR==1{lo=$1} {hi=$1} END {printf "%s .. %s", lo, hi}'; }

paint() {
  # paint TITLE PROGRAM: one measured start; appends "ms kb" to the file named by $out. The
  # start runs under the command in $wrap when that is set.
  local line
  line=$(${wrap:-} "$probe" paint --title "$1" --settle-ms 300 -- "$2") || { echo "probe failed for $2" >&2; exit 1; }
  echo "$(echo "$line" | field first_paint_ms) $(echo "$line" | field max_rss_kb)" >>"$out"
}

echo "warm-up (not counted)"
fresh_home w1; out=/dev/null paint "Quillbox 3.01" "$quillbox"
fresh_home w2; out=/dev/null paint "Empty Qt Widgets program" "$empty"
fresh_home w3; out=/dev/null paint "Quillbox mock-up" "$mockup"

echo "start-up: $runs runs each, in turn"
for i in $(seq 1 "$runs"); do
  fresh_home "q$i"; out=$work/quillbox.txt paint "Quillbox 3.01" "$quillbox"
  fresh_home "m$i"; out=$work/mockup.txt paint "Quillbox mock-up" "$mockup"
  fresh_home "e$i"; out=$work/empty.txt paint "Empty Qt Widgets program" "$empty"
done

# What the HTTP library and the TLS libraries under it add: the same starts with libcurl made
# unloadable by a bind mount in a mount namespace of their own (the version check then fails
# quietly, as on a machine without it). A diagnostic, not a goal.
curl_lib=$(realpath "$(ldconfig -p | awk '/libcurl\.so\.4 .*x86-64/ {print $NF; exit}')")
hide_curl() { unshare -m -- sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$curl_lib" "$@"; }
echo "without libcurl (hidden from quillbox by a bind mount over $curl_lib): $runs runs"
for i in $(seq 1 "$runs"); do
  fresh_home "n$i"
  out=$work/nocurl.txt wrap=hide_curl paint "Quillbox 3.01" "$quillbox" 2>/dev/null
done

failed=0
echo "sign-in: $runs runs against the emulator on loopback (account $login)"
for i in $(seq 1 "$runs"); do
  fresh_home "s$i"
  "$build/tests/e2e/e2e_acclst" "$XDG_DATA_HOME/Quillbox" "Demo" "$login" "$password"
  if line=$("$probe" signin --title "Quillbox 3.01" --log "$work/vkemu.log" --pattern "method=activity.get" \
    --settle-ms 100 -- "$quillbox"); then
    echo "$(echo "$line" | field signin_ms) $(echo "$line" | field server_ms)" >>"$work/signin.txt"
  else
    failed=$((failed + 1))
  fi
done

q_ms=$(cut -d' ' -f1 "$work/quillbox.txt" | median)
e_ms=$(cut -d' ' -f1 "$work/empty.txt" | median)
q_kb=$(cut -d' ' -f2 "$work/quillbox.txt" | median)
e_kb=$(cut -d' ' -f2 "$work/empty.txt" | median)
m_ms=$(cut -d' ' -f1 "$work/mockup.txt" | median)
m_kb=$(cut -d' ' -f2 "$work/mockup.txt" | median)
# pair_ratio COLUMN A B: the median over the runs of A's figure over B's in the same round.
pair_ratio() {
  paste -d' ' <(cut -d' ' -f"$1" "$work/$2.txt") <(cut -d' ' -f"$1" "$work/$3.txt") |
    awk '{printf "%.4f\n", $1 / $2}' | median
}
s_ms=$(cut -d' ' -f1 "$work/signin.txt" | median)
r_ms=$(cut -d' ' -f2 "$work/signin.txt" | median)
echo
printf '%-40s %9s %9s %9s %16s %16s\n' "" quillbox mock-up empty "q/mock-up, goal" "q/empty, goal"
printf '%-40s %9.1f %9.1f %9.1f %8.2f <= 1.15 %8.2f <= 1.50\n' "exec to first painted window, median ms" \
  "$q_ms" "$m_ms" "$e_ms" "$(pair_ratio 1 quillbox mockup)" "$(pair_ratio 1 quillbox empty)"
printf '%-40s %9.0f %9.0f %9.0f %8.2f <= 1.20 %8.2f <= 1.30\n' "peak RSS, median KiB" \
  "$q_kb" "$m_kb" "$e_kb" "$(pair_ratio 2 quillbox mockup)" "$(pair_ratio 2 quillbox empty)"
n_kb=$(cut -d' ' -f2 "$work/nocurl.txt" | median)
printf '%-40s %9.0f %9.0f %9.0f %8.2f %17.2f\n' "  the same without libcurl (diagnostic)" \
  "$n_kb" "$m_kb" "$e_kb" "$(pair_ratio 2 nocurl mockup)" "$(pair_ratio 2 nocurl empty)"
echo "  ratios are medians of the ratios within each round (quillbox, mock-up, empty run one after another)"
echo "  first paint range ms: quillbox $(cut -d' ' -f1 "$work/quillbox.txt" | range), mock-up $(cut -d' ' -f1 "$work/mockup.txt" | range), empty $(cut -d' ' -f1 "$work/empty.txt" | range)"
printf '%-40s %9.1f %29s %s\n' "sign-in, activation to status shown, median ms" "$s_ms" "" "< 50"
[ "$failed" -eq 0 ] || echo "  $failed sign-in run(s) could not be measured and are not counted"
echo "  sign-in range $(cut -d' ' -f1 "$work/signin.txt" | range) ms; activation to activity.get at the emulator: median $r_ms ms"
