#!/usr/bin/env bash
# Capacity and physical floor of the engine, on this machine, over loopback.
# Not run by CI: one run takes minutes and wants a quiet machine.
#
#   bench/server/capacity.sh [--build DIR] [--consoles N] [--seconds S]
#                            [--talk-share F] [--groups G] [--engine-cores LIST]
#                            [--load-cores LIST] [--sweep "N1 N2 ..."]
#                            [--keep DIR] [--sign-ins-per-second R]
#                            [--probe-core C|none] [--runs R]
#                            [--plot FILE.svg]
#
# For every N (the sweep's, or --consoles alone) it starts rudodivo-enginehost
# pinned to the engine cores (taskset, default 0,1) with bench telemetry on
# and a configuration that spreads the N consoles over G party lines
# (default 8: a channel and a group each; every console talks and listens on
# its own line only), runs rudodivo-loadgen with N consoles (a --talk-share
# of them talking a tone, the rest listening) on the remaining cores (or
# --load-cores) for S seconds, and prints:
#   - the consoles signed in, and the load average before and after the run
#     (other work on the machine shows there),
#   - missed ticks (the tick thread's missed deadlines, from the BENCH line),
#     and beside them the machine's own stalls over the measured span: how
#     often rudodivo-wakeprobe, a real-time thread on a core neither the
#     engine nor the load uses (--probe-core, default the first such core;
#     none: no probe), woke 5 ms and 20 ms late, and the tick thread's own
#     longest late wake-up (the DIAG windows' wakeLateMax). A virtual
#     machine whose host stops its processors for a tick's length misses
#     ticks whatever the engine does; the probe shows when that happened,
#   - tick work p50 / p99 / max (the DIAG "tick compute" windows of the
#     measured span: median of the p50s, largest p99 and max),
#   - listeners served per tick (the listeners the tick grouped by mix),
#     talkers heard per tick (audio frames in per tick), the distinct mixes
#     per tick (the tick's encode jobs, from the BENCH line) and beside them
#     the encode step's time per tick in bare encodes,
#   - the listeners' received frames: the downlink audio frames the
#     generator's consoles received over the measured span against the
#     frames due (one per 20 ms to every console signed in by then whose
#     party line has a talker besides itself),
#   - the work shed over the whole run, sign-ins included (from the
#     engine's first BENCH line after the load stopped): consoles not
#     signed in, missed ticks, inbound datagrams the lanes refused or
#     dropped as stale, datagrams dropped by the rate limits, encode ticks
#     dropped as stale, downlink datagrams the wire lost or its full writer
#     queues dropped, inbound datagrams the wire's reader found stale before
#     it could hand them to the lanes, and a received
#     share under 99.9 %. Any of it fails that N,
#   - the engine's CPU per served console per tick (utime + stime of
#     /proc/PID/stat over the measured span, which leaves out the sign-ins
#     and 5 s after them; the engine's counts and tick windows are taken over
#     the same span),
#   - the physical floor per tick beside it: talkers x a bare opus_decode_float
#     of the frames the talkers send (the generator's tone with a console's
#     voice settings) + distinct mixes x a bare opus_encode_float of that
#     tone with the downlink's settings + members x (a bare AES-256-GCM seal + one
#     datagram's share of sendmmsg to 1,000 peers), each measured by the
#     project's benchmarks (bench_opus_encode, bench_secure_wire,
#     bench_socket_wire) just before and just after the run on the engine's
#     cores (the decode, encode and seal on each engine core in turn, their
#     mean over the cores; the floor takes the mean of before and after),
#     and the ratio of the two.
# --keep DIR keeps every run's engine log and load report there.
# --runs R runs each N R times in a row (default 1), each with its own bare
# figures, and ends that N with the mean and range of the engine's CPU per
# console and of both ratios over the R runs: on a shared machine one run's
# ratio moves by a fifth with the machine's speed, the mean of five by far
# less.
# --plot FILE.svg (or .png) draws, with gnuplot (capacity_plot.gp), the
# engine's CPU per tick and the physical floor against the consoles signed
# in, one point per N (the mean of its runs), the N that shed work marked;
# with --keep the plot's data is kept there too (capacity.dat).
# With --sweep it ends with the largest N at which no run shed anything,
# and that N per engine core. Goals: at 2,000 consoles on two engine cores
# nothing shed, p99 tick work under 10 ms, at most 20 us of engine CPU per
# console per tick, at most 1.3 x the floor.
#
# Needs a default build with the tools and benchmarks
# (cmake --preset default && cmake --build --preset default), python3 and
# taskset. Everything runs on 127.0.0.1 and stops by itself.

set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/default"
consoles=1000
seconds=300
talk_share=0.1
groups=8
engine_cores=0,1
load_cores=""
sweep=""
keep=""
# Consoles that begin signing in per second: a whole multiple of 50 (the
# generator starts a whole number per 20 ms step). Signing in costs the
# engine key agreement, a signature and a new session each; much faster and
# its network queue falls behind the 100 ms after which it drops what waits.
sign_ins_per_second=100
probe_core=""
runs=1
plot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --consoles) consoles=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --talk-share) talk_share=$2; shift 2 ;;
    --groups) groups=$2; shift 2 ;;
    --engine-cores) engine_cores=$2; shift 2 ;;
    --load-cores) load_cores=$2; shift 2 ;;
    --sweep) sweep=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --sign-ins-per-second) sign_ins_per_second=$2; shift 2 ;;
    --probe-core) probe_core=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --plot) plot=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$sweep" ] || sweep=$consoles
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a whole number of runs, at least 1" >&2; exit 2; }

host="$build/tools/enginehost/rudodivo-enginehost"
wakeprobe="$build/tools/wakeprobe/rudodivo-wakeprobe"
loadgen="$build/tools/loadgen/rudodivo-loadgen"
for tool in "$host" "$loadgen" "$wakeprobe" "$build/bench/codec/bench_opus_encode" "$build/bench/packet/bench_secure_wire" \
  "$build/bench/net/bench_socket_wire"; do
  [ -x "$tool" ] || { echo "missing $tool: build the default preset first" >&2; exit 1; }
done
[ -z "$plot" ] || command -v gnuplot > /dev/null || { echo "--plot needs gnuplot (scripts/install-deps.sh)" >&2; exit 1; }

# The load generator runs on every core the engine does not.
cores=$(nproc)
[ -n "$load_cores" ] || load_cores=$(python3 - "$engine_cores" "$cores" <<'EOF'
import sys
engine = set()
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    engine.update(range(int(a), int(b or a) + 1))
rest = [str(c) for c in range(int(sys.argv[2])) if c not in engine]
print(",".join(rest) or sys.argv[1])
EOF
)
# The cores of a list such as 0,1 or 2-3, one per line, and their number.
cores_of() {
  python3 -c "
import sys
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    for core in range(int(a), int(b or a) + 1):
        print(core)" "$1"
}
core_count() {
  cores_of "$1" | wc -l
}
engine_core_count=$(core_count "$engine_cores")
# The wake-up probe's core: the first one neither the engine nor the load uses.
[ -n "$probe_core" ] || probe_core=$(python3 - "$engine_cores,$load_cores" "$cores" <<'EOF'
import sys
used = set()
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    used.update(range(int(a), int(b or a) + 1))
print(next((str(c) for c in range(int(sys.argv[2])) if c not in used), "none"))
EOF
)
# The generator drives its consoles with one thread per core it has.
load_threads=$(core_count "$load_cores")

work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One bare figure moves by a third from one run to the next on a shared
# machine: each is the median of three, and the floor takes the mean of the
# figures measured just before and just after each run, since the machine's
# speed also drifts while the engine runs. On a virtual machine two cores may
# differ by a quarter in speed at the same moment, and which is the faster
# changes within minutes; a single-threaded benchmark given both engine cores
# runs on one of them. So the decode, encode and seal are measured on each
# engine core in turn, and their figure is the mean over the cores, as the
# engine's threads share them. The sendmmsg share's benchmark sends from two
# threads and runs on all the engine cores at once.
repeat="--benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
# measure_bare FILE: writes the bare decode, encode, seal and sendmmsg share,
# in microseconds, to FILE and prints them, with the decode and encode of
# each engine core.
measure_bare() {
  local core
  for core in $(cores_of "$engine_cores"); do
    taskset -c "$core" "$build/bench/codec/bench_opus_encode" --benchmark_filter='Bare$' $repeat \
      --benchmark_format=json > "$work/codec-$core.json" 2>/dev/null
    taskset -c "$core" "$build/bench/packet/bench_secure_wire" --benchmark_filter='BM_BareEvpSeal/160$' $repeat \
      --benchmark_format=json > "$work/seal-$core.json" 2>/dev/null
  done
  taskset -c "$engine_cores" "$build/bench/net/bench_socket_wire" \
    --benchmark_filter='BM_SendToAThousandPeersPerDatagram/lanes:2' $repeat --benchmark_format=json > "$work/send.json" 2>/dev/null
  python3 - "$work" $(cores_of "$engine_cores") > "$1" <<'EOF2'
import json, sys
work, cores = sys.argv[1], sys.argv[2:]
def bench(file, name_start):
    found = [b for b in json.load(open(f"{work}/{file}"))["benchmarks"] if b["name"].startswith(name_start)]
    for b in found:
        if b["name"].endswith("_median"):
            return b
    for b in found:
        return b
    raise SystemExit(f"no {name_start} in {file}")
unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
def micros(b):
    return b["cpu_time"] * unit[b.get("time_unit", "ns")]
def per_core(file, name):
    return [micros(bench(f"{file}-{core}.json", name)) for core in cores]
decode = per_core("codec", "BM_OpusDecodeBare")
encode = per_core("codec", "BM_OpusEncodeBare")
seal = per_core("seal", "BM_BareEvpSeal/160")
mean = lambda values: sum(values) / len(values)
# Microseconds of a bare decode, encode, seal and sendmmsg share, in that
# order, then each core's decode and encode.
print(f"{mean(decode):.3f} {mean(encode):.3f} {mean(seal):.3f}",
      f"{bench('send.json', 'BM_SendToAThousandPeersPerDatagram')['bareNsPerDatagram'] / 1000:.3f}",
      " ".join(f"core{core}:{d:.1f}/{e:.1f}" for core, d, e in zip(cores, decode, encode)))
EOF2
  read -r decode_us encode_us seal_us send_us by_core < "$1"
  echo "opus_decode_float ${decode_us} us, opus_encode_float ${encode_us} us, AES-256-GCM seal (160 B) ${seal_us} us," \
    "sendmmsg share ${send_us} us per datagram (decode/encode by core: ${by_core})"
}

echo "== bare costs on this machine (engine cores $engine_cores)"
measure_bare "$work/bare-before.txt"

clk_tck=$(getconf CLK_TCK)
# The engine's CPU seconds so far.
cpu_seconds() {
  awk -v hz="$clk_tck" '{ sub(/.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}

best=0
for n in $sweep; do
  : > "$work/runs.txt"
  for run in $(seq "$runs"); do
    of_runs=""
    [ "$runs" -eq 1 ] || of_runs=", run $run of $runs"
    echo "== $n consoles, $talk_share talking, $groups party lines, $seconds s$of_runs"
    "$loadgen" -n "$n" --groups "$groups" --write-config "$work/config.json" > /dev/null
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    KORVEL_BENCH_TELEMETRY=1 KORVEL_LOG_STDERR=1 taskset -c "$engine_cores" "$host" --config "$work/config.json" \
      --port 0 --no-advertise --bind 127.0.0.1 > "$work/host.out" 2> "$work/host.log" &
    host_pid=$!
    port=""
    for _ in $(seq 100); do
      port=$(python3 -c "
import json, sys
for line in open(sys.argv[1]):
    event = json.loads(line)
    if event.get('event') == 'engineStarted':
        print(event['port'], event['enginePublicKey']); break" "$work/host.out" 2>/dev/null || true)
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { echo "the engine host did not start" >&2; cat "$work/host.log" >&2; exit 1; }
    read -r port key <<< "$port"

    # The measured span leaves out the sign-ins (paced at $sign_ins_per_second
    # a second, and 5 s to settle) and the last 2 seconds; the generator
    # counts the frames its consoles receive from the same moment.
    warmup=$((n / sign_ins_per_second + 5))
    [ "$warmup" -ge 10 ] || warmup=10
    taskset -c "$load_cores" "$loadgen" -n "$n" --talk-share "$talk_share" --groups "$groups" --duration "$seconds" \
      --count-from "$warmup" --starts-per-frame "$((sign_ins_per_second / 50))" --threads "$load_threads" \
      --server "127.0.0.1:$port" --engine-key "$key" > "$work/load.json" &
    load_pid=$!
    sleep "$warmup"
    cpu0=$(cpu_seconds "$host_pid"); t0=$(date +%s.%N)
    span=$((seconds > warmup + 4 ? seconds - warmup - 2 : 2))
    echo "none" > "$work/probe.txt"
    probe_pid=""
    if [ "$probe_core" != none ]; then
      taskset -c "$probe_core" "$wakeprobe" --seconds "$span" > "$work/probe.txt" 2>/dev/null &
      probe_pid=$!
    fi
    sleep "$span"
    cpu1=$(cpu_seconds "$host_pid"); t1=$(date +%s.%N)
    load_after=$(cut -d' ' -f1-3 /proc/loadavg)
    # The figures per tick come from the BENCH lines (every 5 s) written
    # while the load ran, so idle ticks do not dilute them; the counts of
    # shed work from the first one after the load stopped, so they cover
    # the whole run.
    wait "$load_pid" || true
    [ -z "$probe_pid" ] || wait "$probe_pid" || true
    benches_in_run=$(grep -c 'BENCH [0-9]* sessions' "$work/host.log" || true)
    for _ in $(seq 70); do
      [ "$(grep -c 'BENCH [0-9]* sessions' "$work/host.log" || true)" -gt "$benches_in_run" ] && break
      sleep 0.1
    done
    kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
    host_pid=""
    if [ -n "$keep" ]; then
      mkdir -p "$keep"
      # host-N.log, or host-N-run2.log and so on with --runs.
      suffix=$n
      [ "$runs" -eq 1 ] || suffix="$n-run$run"
      cp "$work/host.log" "$keep/host-$suffix.log"; cp "$work/load.json" "$keep/load-$suffix.json"
    fi

    echo "== bare costs after the run"
    measure_bare "$work/bare-after.txt"
    python3 - "$work" "$n" "$talk_share" "$cpu0" "$cpu1" "$t0" "$t1" \
      "$load_before" "$load_after" "$warmup" "$probe_core" "$benches_in_run" > "$work/result.txt" <<'EOF'
import json, re, statistics, sys
work, n, share = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
cpu0, cpu1, t0, t1 = map(float, sys.argv[4:8])
load_before, load_after = sys.argv[8:10]
# Each bare figure is the mean of its measurements before and after the run.
bare = [[float(x) for x in open(f"{work}/bare-{when}.txt").read().split()[:4]] for when in ("before", "after")]
decode_us, encode_us, seal_us, send_us = ((a + b) / 2 for a, b in zip(*bare))
# The 5 s BENCH lines and DIAG windows from the first one after the warm-up.
skip = -(-int(sys.argv[10]) // 5)
log = open(f"{work}/host.log", errors="replace").read()
bench = re.findall(r"BENCH \d+ sessions .*", log)
computes = re.findall(r"DIAG tick compute: p50 (\d+) ms .*?p99 (\d+) ms .*?max (\d+) us", log)
if not bench:
    raise SystemExit("no BENCH line in the engine's log")
def figure(line, pattern):
    found = re.search(pattern, line)
    return int(found.group(1)) if found else 0
# The last BENCH line written while the load ran, for the figures per tick;
# the last of all (after the load stopped) for the counts of shed work.
in_run = int(sys.argv[12])
in_run = in_run if 0 < in_run <= len(bench) else len(bench)
first, last, final = bench[min(skip - 1, in_run - 2) if in_run > 1 else 0], bench[in_run - 1], bench[-1]
missed = figure(final, r" missed (\d+)")
ticks = figure(last, r" ticks (\d+) ") - figure(first, r" ticks (\d+) ")
sent = figure(last, r"downlink sent (\d+)") - figure(first, r"downlink sent (\d+)")
enc_ms = figure(last, r" enc (\d+)ms") - figure(first, r" enc (\d+)ms")
audio_in = figure(last, r" audioIn (\d+)") - figure(first, r" audioIn (\d+)")
mixes = figure(last, r"distinctMixes (\d+)") - figure(first, r"distinctMixes (\d+)")
grouped = figure(last, r"distinctMixes \d+ members (\d+)") - figure(first, r"distinctMixes \d+ members (\d+)")
windows = computes[skip:] or computes[1:] or computes
p50 = statistics.median(int(c[0]) for c in windows) if windows else -1
p99 = max(int(c[1]) for c in windows) if windows else -1
worst = max(int(c[2]) for c in windows) / 1000 if windows else -1
# Listeners served, talkers heard and distinct mixes per tick, from the
# engine's own counts.
members = grouped / ticks if ticks else 0
datagrams = sent / ticks if ticks else 0
talkers = audio_in / ticks if ticks else 0
distinct = mixes / ticks if ticks else 0
encodes = enc_ms * 1000 / ticks / encode_us if ticks else 0
span_ticks = (t1 - t0) * 50
cpu_tick_us = (cpu1 - cpu0) * 1e6 / span_ticks
floor_us = talkers * decode_us + distinct * encode_us + members * (seal_us + send_us)
report = json.load(open(f"{work}/load.json"))
# Below this share of their frames due, listeners hear the gaps.
received_ratio_goal = 0.999
reasons = {}
for failure in report.get("failures", []):
    reason = failure.get("reason", "?") if isinstance(failure, dict) else str(failure)
    reasons[reason] = reasons.get(reason, 0) + 1
print(f"signed in {report.get('loggedIn')} of {n}" +
      "".join(f"; {count} failed: {reason}" for reason, count in sorted(reasons.items())))
print(f"load average before {load_before}, after {load_after}")
print(f"missed ticks {missed}")
wake_late = [int(x) for x in re.findall(r"wakeLateMax=(\d+)us", log)][skip:]
probe = dict(re.findall(r"(\w+)=(\d+)", open(f"{work}/probe.txt").read()))
probe_text = (f"a real-time probe on spare core {sys.argv[11]} woke {probe['late20ms']} times 20 ms late and "
              f"{probe['late5ms']} times 5 ms late in {probe['wakes']} wake-ups, the longest {int(probe['longestUs']) / 1000:.1f} ms late"
              if probe else "no probe (no spare core)")
tick_text = f"the tick thread woke at most {max(wake_late) / 1000:.1f} ms late" if wake_late else "no tick wake-up figures"
print(f"machine stalls over the measured span: {probe_text}; {tick_text}")
drops = [re.search(pattern, final)
         for pattern in (r"rate\[[^]]*\]", r"lanes\[[^]]*\]", r"staleTicksDropped \d+", r"queue peak [^]]*")]
print("engine drops over the run: " + ", ".join(found.group(0) for found in drops if found))
# Work the engine shed over the whole run, sign-ins included: any of it
# fails this N.
frames = report.get("receivedFrames", {})
ratio = float(frames.get("ratio", 0))
shed = [(n - int(report.get("loggedIn", 0)), "consoles not signed in"),
        (missed, "missed ticks"),
        (figure(final, r"lanes\[\d+ peak \d+ dropped (\d+)"), "inbound datagrams refused by the full lanes"),
        (figure(final, r"lanes\[[^]]* stale (\d+)"), "inbound datagrams dropped as stale by the lanes"),
        (sum(figure(final, rf"rate\[[^]]*{kind} (\d+)") for kind in ("login", "quarantine", "media")),
         "datagrams dropped by the rate limits"),
        (figure(final, r"staleTicksDropped (\d+)"), "encode ticks dropped as stale"),
        (figure(final, r"downlink sent \d+ lost (\d+)"), "downlink datagrams lost by the wire"),
        (figure(final, r"queue peak \d+ dropped (\d+)"), "outbound datagrams dropped by the wire's full writer queues"),
        (figure(final, r"staleIn (\d+)"), "inbound datagrams the wire dropped as stale before the lanes")]
shed = [f"{count} {what}" for count, what in shed if count > 0]
# A missed tick while the probe saw the machine stop for a tick's length is
# named as the machine's.
if missed and probe and int(probe["late20ms"]):
    shed[shed.index(f"{missed} missed ticks")] += (f" (the probe on the spare core woke 20 ms late {probe['late20ms']} "
                                                   f"times: the machine stalled)")
if ratio < received_ratio_goal:
    shed.append(f"listeners received {100 * ratio:.2f} % of their frames")
print(f"listeners' received frames: {frames.get('received', 0)} of {frames.get('due', 0)} due, "
      f"{100 * ratio:.3f} % ({frames.get('consoles', 0)} consoles counted from {frames.get('fromSeconds', 0):g} s, "
      f"the worst {100 * float(frames.get('worstConsoleRatio', 0)):.2f} %)")
print("shed: " + ("; ".join(shed) if shed else "nothing"))
print(f"tick work p50 {p50} ms, p99 {p99} ms, max {worst:.1f} ms")
print(f"listeners served per tick {members:.0f} ({datagrams:.0f} downlink datagrams), talkers heard {talkers:.0f}")
print(f"distinct mixes per tick {distinct:.1f}, encode time per tick {encodes:.1f} bare encodes")
served = max(members, 1)
print(f"engine CPU {cpu_tick_us:.0f} us per tick, {cpu_tick_us / served:.2f} us per served console per tick")
print(f"bare costs for the floor (mean of before and after): decode {decode_us:.3f} us, encode {encode_us:.3f} us, "
      f"seal {seal_us:.3f} us, sendmmsg share {send_us:.3f} us")
print(f"physical floor {floor_us:.0f} us per tick: engine / floor = {cpu_tick_us / floor_us:.2f}")
# The floor counts one datagram per member; the downlink also sends its FEC
# parity (3 after every 8 audio packets), each sealed and sent the same way.
egress = re.search(r"EGRESS\[audio \d+/s \(\d+%\) parity (\d+)/s", last)
parity = int(egress.group(1)) / 50 if egress else 0
with_parity = floor_us + parity * (seal_us + send_us)
print(f"parity datagrams per tick {parity:.0f}; floor with them {with_parity:.0f} us: engine / that floor = {cpu_tick_us / with_parity:.2f}")
print(f"RUN={missed} {1 if report.get('loggedIn') == n else 0} {p99} {cpu_tick_us / served:.6f} "
      f"{cpu_tick_us / floor_us:.6f} {cpu_tick_us / with_parity:.6f} {0 if shed else 1} {ratio:.6f} "
      f"{cpu_tick_us:.1f} {floor_us:.1f} {with_parity:.1f} {report.get('loggedIn', 0)}")
EOF
    grep -v '^RUN=' "$work/result.txt"
    sed -n 's/^RUN=//p' "$work/result.txt" >> "$work/runs.txt"
    cp "$work/bare-after.txt" "$work/bare-before.txt"
  done
  [ "$runs" -eq 1 ] || python3 - "$n" "$work/runs.txt" <<'EOF'
import statistics, sys
# One line per run: missed ticks, signed in whole (1/0), p99 tick work,
# CPU per console per tick, both ratios, nothing shed (1/0), the listeners'
# received-frame ratio, the engine's CPU, the floor and the floor with
# parity per tick (us), the consoles signed in.
rows = [line.split() for line in open(sys.argv[2]) if line.strip()]
def spread(column, digits):
    values = [float(row[column]) for row in rows]
    return f"{statistics.mean(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"
missed = sum(int(row[0]) for row in rows)
whole = sum(int(row[1]) for row in rows)
clean = sum(int(row[6]) for row in rows)
print(f"== {sys.argv[1]} consoles over {len(rows)} runs: nothing shed in {clean} of {len(rows)}, missed ticks {missed}, "
      f"signed in whole {whole} of {len(rows)}, largest p99 tick work {max(int(row[2]) for row in rows)} ms, "
      f"received frames {spread(7, 5)}")
print(f"engine CPU per served console per tick {spread(3, 2)} us; engine / floor {spread(4, 2)}; "
      f"with parity {spread(5, 2)}")
EOF
  # The plot's point for this N: the means of its runs.
  awk -v cores="$engine_core_count" '
    NF { cpu += $9; floor += $10; parity += $11; signed += $12; clean = clean && $7 == 1; runs++ }
    BEGIN { clean = 1 }
    END { printf "%.1f %.3f %.3f %.3f %.1f %d\n", signed / runs, cpu / runs / 1000, floor / runs / 1000,
                 parity / runs / 1000, cores * 20, clean }' "$work/runs.txt" >> "$work/capacity.dat"
  # A sweep's N counts only when none of its runs shed anything.
  if awk 'NF && $7 != 1 { bad = 1 } END { exit bad }' "$work/runs.txt" && [ "$n" -gt "$best" ]; then
    best=$n
  fi
done

if [ "$(wc -w <<< "$sweep")" -gt 1 ]; then
  echo "== largest N with nothing shed: $best ($((best / engine_core_count)) per engine core)"
fi
if [ -n "$plot" ]; then
  title="$(date -u +%Y-%m-%d) $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo build), $engine_core_count engine cores, $seconds s runs"
  { echo "# title engine CPU and physical floor per tick: $title"; cat "$work/capacity.dat"; } > "$work/capacity.plot.dat"
  [ -z "$keep" ] || cp "$work/capacity.plot.dat" "$keep/capacity.dat"
  gnuplot -e "data='$work/capacity.plot.dat'; out='$plot'" "$root/bench/server/capacity_plot.gp"
  echo "== plot: $plot"
fi
