#!/usr/bin/env bash
# Runs a command beside a sound server of its own: a private PulseAudio with a
# null sink (whose monitor is the default source) and a second one,
# "vellorin_learner", that tests play a learner's voice into and record from its
# monitor (tests/live/speech/VirtualMicrophone.hpp), on a socket in a folder of
# its own, so runs side by side never share one and the learner's own sound
# server is never touched. The server is stopped by its pid on the way out.
# The null sinks take no rewinds: a sink that may rewind holds back what its
# monitor records by as much as it may rewind (up to 2 s while nothing asks for
# a low latency), so a recording opened there would wait for its first sound;
# without rewinds a monitor records at once and steadily, as a microphone does.
set -u
dir="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-pulse-XXXXXX")"
export PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/state" HOME="${HOME:-$dir}"
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
socket="$dir/run/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
  --load="module-null-sink sink_name=vellorin_null rate=48000 channels=2 norewinds=1" \
  --load="module-null-sink sink_name=vellorin_learner rate=48000 channels=2 norewinds=1" \
  --load="module-always-sink" >"$dir/pulse.log" 2>&1 &
pulse=$!
trap 'kill "$pulse" 2>/dev/null; wait "$pulse" 2>/dev/null; rm -rf "$dir"' EXIT
trap "exit 143" TERM INT
export PULSE_SERVER="unix:$socket"
# Tests that play into the sink and record its monitor run only beside this server.
export VELLORIN_PRIVATE_SOUND_SERVER=1
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  if ! kill -0 "$pulse" 2>/dev/null; then
    echo "pulseaudio did not start:"; cat "$dir/pulse.log"; exit 1
  fi
  sleep 0.05
done
pactl set-default-sink vellorin_null >/dev/null 2>&1
pactl set-default-source vellorin_null.monitor >/dev/null 2>&1
"$@"
