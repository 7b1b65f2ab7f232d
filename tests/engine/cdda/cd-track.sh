#!/usr/bin/env bash
# A CD track through the control alone: a disc image made here stands in for drive D:,
# "D:\Track02.cda" builds, reports track 2's length, and output mode 3 writes track 2's samples;
# a FIFO named as the image fails SetupGraph at once instead of waiting for a writer.
#   cd-track.sh REGSVR TSTCON LIBRARY
set -euo pipefail
regsvr=$1 tstcon=$2 library=$3
source "$(dirname "$0")/../../fixtures/control-test.sh"

# Track 1: 1 s at 440 Hz; track 2: 2 s at 880 Hz; raw CD audio (16-bit little-endian stereo).
sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/t1.raw" synth 1 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw "$work/t2.raw" synth 2 sine 880 vol 0.5
cat "$work/t1.raw" "$work/t2.raw" > "$work/disc.bin"
cat > "$work/disc.cue" <<CUE
TITLE "Test Disc"
PERFORMER "Test Band"
FILE "disc.bin" BINARY
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Two"
    INDEX 01 00:01:00
CUE
export CD_DRIVES="D=$work/disc.cue"

"$regsvr" "$library" > /dev/null || fail "regsvr failed"
cat > "$work/play.txt" <<TST
create d TEMPODECK.TempodeckCtrl.1
put d SourceFilename "D:\\Track02.cda"
call d SetupGraph
call d GetDuration
call d Play
wait d GetState 0 10000
put d EnableEQ false
call d SetOutputMode 3
put d DestFilename "$work/out.wav"
call d SetupGraph
call d Play
wait d GetState 0 10000
call d Stop
TST
"$tstcon" "$work/play.txt" > "$work/play.out" 2> "$work/play.err" || fail "tstcon failed: $(cat "$work/play.err")"
out=$(cat "$work/play.out")

[[ $(grep -c '^d.SetupGraph = 0$' <<< "$out") -eq 2 ]] || fail "SetupGraph: $out"
grep -q '^d.GetDuration = 2000$' <<< "$out" || fail "duration: $out"
grep -q '^d.GetState = 0 after' <<< "$out" || fail "playing never ended: $out"

# The WAV writer's header is 46 bytes (an 18-byte format block); the data is track 2, sample for
# sample: the time-stretcher's cross-fades at tempo 1 may move a sample by one step, no more.
[[ -f "$work/out.wav" ]] || fail "no output file"
tail -c +47 "$work/out.wav" > "$work/out.raw"
[[ $(stat -c %s "$work/out.raw") -eq $(stat -c %s "$work/t2.raw") ]] ||
    fail "mode 3 wrote $(stat -c %s "$work/out.raw") bytes, track 2 has $(stat -c %s "$work/t2.raw")"
samples() { od -An -v -td2 -w2 "$1"; }
worst=$(paste <(samples "$work/out.raw") <(samples "$work/t2.raw") |
        awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d } END { print m + 0 }')
(( worst <= 1 )) || fail "mode 3 data differs from track 2 by up to $worst steps"

mkfifo "$work/fifo.cue"
cat > "$work/fifo.txt" <<TST
create d TEMPODECK.TempodeckCtrl.1
put d SourceFilename "D:\\Track01.cda"
call d SetupGraph
TST
out=$(CD_DRIVES="D=$work/fifo.cue" timeout 5 "$tstcon" "$work/fifo.txt" 2> "$work/fifo.err") ||
    fail "a FIFO as the disc image: tstcon did not end within 5 s ($?)"
grep -q '^d.SetupGraph = -' <<< "$out" || fail "a FIFO as the disc image: $out"
grep -q 'fifo.cue is not a regular file' "$work/fifo.err" || fail "a FIFO as the disc image: $(cat "$work/fifo.err")"
echo "ok"
