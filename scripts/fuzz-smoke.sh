#!/usr/bin/env bash
# Two libFuzzer targets built with the fuzz preset (clang, ASan + UBSan) and
# run for a few seconds each from their checked-in corpora, so that the
# preset keeps building with the system's clang and the targets keep
# running. Only these targets are built, not the whole preset.
#   scripts/fuzz-smoke.sh build [CONFIGURE_ARGS...]
#   scripts/fuzz-smoke.sh run
set -euo pipefail
cd "$(dirname "$0")/.."

# <folder under fuzz/>/<corpus name>: the header parser and open path every
# received datagram meets, and the FEC group assembler with its Galois-field
# tables; both need only the small libraries under them (the control plane's
# HTTP parser would build most of the engine once more, for a smoke run;
# every target's corpus is replayed by the sanitizer builds' tests).
targets=(packet/packet_header fec/fec_group_assembler)
seconds=5

case "${1:-}" in
  build)
    shift
    names=()
    for target in "${targets[@]}"; do names+=("fuzz_${target#*/}"); done
    cmake --preset fuzz "$@" >/dev/null
    cmake --build --preset fuzz -j "$(nproc)" --target "${names[@]}"
    ;;
  run)
    for target in "${targets[@]}"; do
      name=${target#*/}
      # New inputs go to a scratch folder, never into the checked-in corpus.
      scratch=build/fuzz/smoke-corpus/$name
      rm -rf "$scratch" && mkdir -p "$scratch"
      log=build/fuzz/smoke-$name.log
      echo "== fuzz: $name for $seconds s ($log)"
      if ! "build/fuzz/fuzz/${target%/*}/fuzz_$name" -max_total_time="$seconds" "$scratch" \
          "fuzz/corpus/$name" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "== fuzz: $name failed" >&2
        exit 1
      fi
      tail -n 1 "$log"
    done
    ;;
  *) echo "usage: $0 build [CONFIGURE_ARGS...] | run" >&2; exit 2 ;;
esac
