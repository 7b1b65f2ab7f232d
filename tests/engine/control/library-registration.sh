#!/usr/bin/env bash
# The library registers into a registry of its own, exports its four entry points and nothing
# else, serves three controls whose fresh answers are the engine's, and is gone for creation
# once unregistered.
#   library-registration.sh REGSVR TSTCON LIBRARY
set -euo pipefail
regsvr=$1 tstcon=$2 library=$3
source "$(dirname "$0")/../../fixtures/control-test.sh"

exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
[[ $exports == "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]] ||
    fail "exports are: $exports"

"$regsvr" "$library" || fail "regsvr failed"

cat > "$work/fresh.txt" <<'SCRIPT'
create a TEMPODECK.TempodeckCtrl.1
create b TEMPODECK.TempodeckCtrl.1
create c TEMPODECK.TempodeckCtrl.1
call a GetState
call a GetPosition
call a GetDuration
call a Play
call a Stop
call a SetPosition 10
get a Gain
get a StreamLevel
call a GetEQBandLevel 3
call a SetTempoAbsolute 1.25
get a SourceFilename
get a DestFilename
get a SequenceMSLength
get a SeekwindowMSLength
get a OverlapMSLength
get a AntiAliasFilter
get a AntiAliasFilterLength
get a SelectedPlaybackSoundDeviceId
get a EnableEQ
get a EnableGain
get a Position
get a Duration
get a PlaybackSoundDeviceCount
call a GetPlaybackSoundDeviceName 0
call a GetPlaybackSoundDeviceName 1
put a Duration 5
put a StreamLevel 1.0
call a #26
call b SetOutputMode 4
call c GetState
SCRIPT
cat > "$work/fresh.expected" <<'EXPECTED'
a created
b created
c created
a.GetState = -2147418113
a.GetPosition = -1
a.GetDuration = -1
a.Play = -2147467259
a.Stop = -2147467261
a.SetPosition = -1
a.Gain = 1
a.StreamLevel = 0
a.GetEQBandLevel = 20
a.SetTempoAbsolute = empty
a.SourceFilename = ""
a.DestFilename = ""
a.SequenceMSLength = 82
a.SeekwindowMSLength = 28
a.OverlapMSLength = 12
a.AntiAliasFilter = true
a.AntiAliasFilterLength = 32
a.SelectedPlaybackSoundDeviceId = 0
a.EnableEQ = true
a.EnableGain = true
a.Position = -1
a.Duration = -1
a.PlaybackSoundDeviceCount = 1
a.GetPlaybackSoundDeviceName = "Dummy Output"
a.GetPlaybackSoundDeviceName = ""
a.Duration failed 0x80020009
a.StreamLevel failed 0x80020009
a.#26 failed 0x80020003
b.SetOutputMode = -2147024809
c.GetState = -2147418113
EXPECTED
"$tstcon" "$work/fresh.txt" > "$work/fresh.out" 2> "$work/fresh.err" || fail "tstcon failed: $(cat "$work/fresh.err")"
diff -u "$work/fresh.expected" "$work/fresh.out" || fail "fresh controls"

"$regsvr" -u "$library" || fail "regsvr -u failed"
cat > "$work/gone.txt" <<'SCRIPT'
create a TEMPODECK.TempodeckCtrl.1
create b {3372E2FF-5694-418E-A44F-CAB388DEB207}
SCRIPT
printf 'a failed 0x800401F3\nb failed 0x80040154\n' > "$work/gone.expected"
"$tstcon" "$work/gone.txt" > "$work/gone.out" 2>/dev/null || fail "tstcon failed"
diff -u "$work/gone.expected" "$work/gone.out" || fail "creation after unregistering"
echo "ok"
