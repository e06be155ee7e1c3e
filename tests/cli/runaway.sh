#!/usr/bin/env bash
# A script that loops without a wait: headless, the frame limit ends the run with an
# error and status 2 soon after the limit; in a window (under Xvfb, when xvfb-run is
# there) SIGTERM ends it within a second.
# usage: runaway.sh DAZOZ KAVRIN WORK [SIGTERM_LIMIT_MS]
set -euo pipefail
dazoz=$1 kavrin=$2 work=$3 limit=${4:-1000}
rm -rf "$work"
mkdir -p "$work/src" "$work/run"
export KAVRIN_RUNTIME_DIR="$work/run"
cat > "$work/src/runaway.kvs" <<'KVS'
global int i

SYSTEM_START:
    loop
        i += 1
    end
KVS
"$dazoz" "$work/src" "$work/title"

now_ms() { date +%s%3N; }

# Headless: a limit of 500 ms; the machine may be loaded, so allow some seconds on top.
t0=$(now_ms)
rc=0
"$kavrin" --headless --frame-limit-ms 500 "$work/title" 2> "$work/headless.err" || rc=$?
elapsed=$(( $(now_ms) - t0 ))
if [ "$rc" -ne 2 ] || ! grep -q "error 105090: .*runaway.kvs" "$work/headless.err"; then
  echo "headless runaway: exit $rc after $elapsed ms, stderr:"; cat "$work/headless.err"; exit 1
fi
if [ "$elapsed" -gt 5000 ]; then
  echo "headless runaway: the 500 ms limit ended the run only after $elapsed ms"; exit 1
fi
echo "headless runaway ended after $elapsed ms with: $(head -c 200 "$work/headless.err")"

if ! command -v xvfb-run > /dev/null; then
  echo "xvfb-run is not installed: the windowed run is skipped"
  exit 0
fi
# In a window there is no frame limit: the run loops until the signal comes.
# (A sanitizer build would spend its exit checking the display libraries for leaks.)
xvfb-run -a env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 bash -c \
  '"$1" "$2" 2> "$3/window.err" & echo $! > "$3/pid"; wait $! && echo 0 > "$3/rc" || echo $? > "$3/rc"' \
  _ "$kavrin" "$work/title" "$work" &
driver=$!
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.1; done
sleep 2  # the window is open and the script is in its loop
if [ -e "$work/rc" ]; then
  echo "windowed runaway: the run ended by itself, stderr:"; cat "$work/window.err"; exit 1
fi
t0=$(now_ms)
kill -TERM "$(cat "$work/pid")"
# Wait up to ten seconds: a run that ignores the signal never ends, and one that ends late is
# judged below against the limit.
deadline=$((t0 + 10000))
while [ ! -e "$work/rc" ] && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.01; done
elapsed=$(( $(now_ms) - t0 ))
if [ ! -e "$work/rc" ]; then
  echo "windowed runaway: still running $elapsed ms after SIGTERM"; kill -KILL "$(cat "$work/pid")" || true
  wait "$driver" || true; exit 1
fi
wait "$driver" || true
if [ "$elapsed" -gt "$limit" ]; then
  # On a machine busier than its cores, neither the engine nor this loop gets a processor in
  # time, so the answer cannot be timed there; on a quiet machine a late answer is a fault.
  read -r load _ < /proc/loadavg
  if awk -v l="$load" -v n="$(nproc)" 'BEGIN { exit !(l > n) }'; then
    echo "windowed runaway ended $elapsed ms after SIGTERM (over $limit ms, but the load average is $load on $(nproc) cores)"
    exit 0
  fi
  echo "windowed runaway: ended only $elapsed ms after SIGTERM (limit $limit ms, load average $load)"; exit 1
fi
echo "windowed runaway ended $elapsed ms after SIGTERM with status $(cat "$work/rc")"
