#!/usr/bin/env bash
# Runs a command on an X server of its own. Xvfb picks a free display itself
# (-displayfd) and says so once it accepts clients, so tests started side by
# side never race for one display number, as xvfb-run -a does.
set -u
screen="${XVFB_SCREEN:-1280x800x24}"
dir="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-xvfb-XXXXXX")"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.err" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
trap "exit 143" TERM INT
for _ in $(seq 300); do
  [[ -s "$dir/display" ]] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:"; cat "$dir/xvfb.err"; exit 1
  fi
  sleep 0.05
done
display="$(head -n 1 "$dir/display")"
if [[ -z "$display" ]]; then
  echo "Xvfb named no display within 15 s"; cat "$dir/xvfb.err"; exit 1
fi
DISPLAY=":$display" "$@"
