#!/bin/sh
# Mixes three sine "operators" through example/config.json and prints each
# listener's levels with sox. Usage: run-example.sh <mix-offline binary> [out dir]
set -eu
tool=${1:?path to the mix-offline binary}
out=${2:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
sox -n -r 48000 -c 1 -b 16 anna.wav synth 2 sine 440 vol 0.3
sox -n -r 48000 -c 1 -b 16 bert.wav synth 2 sine 660 vol 0.2
sox -n -r 48000 -c 1 -b 16 program.wav synth 3 sine 220 vol 0.5
# anna talks on Production (slot 1), bert on Director (slot 2, a priority
# channel that ducks the others), Production carries an IFB program, Audio a
# test tone, and cara hears her own voice.
"$tool" --config "$here/config.json" --out mixes \
    --sender anna=anna.wav --talk anna=1 \
    --sender bert=bert.wav --talk bert=2 \
    --ifb Production=program.wav --tone Audio --echo cara
for f in mixes/*.wav; do
    echo "$f"
    sox "$f" -n stat 2>&1 | grep -E 'Maximum amplitude|RMS +amplitude'
done
echo "mixes in $out/mixes"
