#!/usr/bin/env bash
# Through the control alone: every playable format builds a graph and reports its length;
# capture and MIDI paths are refused with E_UNEXPECTED and a missing file fails at the source.
#   library-sources.sh REGSVR TSTCON LIBRARY AUDIO_DIR
set -euo pipefail
regsvr=$1 tstcon=$2 library=$3 audio=$4
source "$(dirname "$0")/../../fixtures/control-test.sh"

"$regsvr" "$library" > /dev/null || fail "regsvr failed"
{
    echo "create d TEMPODECK.TempodeckCtrl.1"
    for ext in wav mp3 ogg wma aif; do
        echo "put d SourceFilename \"$audio/tone.$ext\""
        echo "call d SetupGraph"
        echo "call d GetDuration"
    done
    for path in "audio::x" "AUDIO::Line In" "x.MID" "x.midi" "$work/missing.mp3"; do
        echo "put d SourceFilename \"$path\""
        echo "call d SetupGraph"
    done
} > "$work/sources.txt"
"$tstcon" "$work/sources.txt" > "$work/sources.out" 2> "$work/sources.err" || fail "tstcon failed: $(cat "$work/sources.err")"

mapfile -t builds < <(grep '^d.SetupGraph = ' "$work/sources.out" | sed 's/^d.SetupGraph = //')
mapfile -t lengths < <(grep '^d.GetDuration = ' "$work/sources.out" | sed 's/^d.GetDuration = //')
expected_builds=(0 0 0 0 0 -2147418113 -2147418113 -2147418113 -2147418113 -2147024894)
[[ "${builds[*]}" == "${expected_builds[*]}" ]] || fail "SetupGraph results: ${builds[*]}"$'\n'"$(cat "$work/sources.out")"
# Three seconds of tone; compressed formats add their codec's padding.
for length in "${lengths[@]}"; do
    (( length >= 2990 && length <= 3100 )) || fail "lengths: ${lengths[*]}"
done
[[ ${#lengths[@]} -eq 5 ]] || fail "lengths: ${lengths[*]}"
echo "ok"
