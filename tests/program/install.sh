#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives a program that starts from bin/
# and finds its modules (a command that loads the live module, and the window
# offscreen), with the desktop entry and its icon where desktops look.
set -u
build="$1"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-install-XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
fail=0
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
for file in bin/vellorin share/applications/org.veruduva.Veruduva.desktop \
  share/icons/hicolor/scalable/apps/org.veruduva.Veruduva.svg; do
  [[ -e "$prefix/$file" ]] || { echo "not installed: $file"; fail=1; }
done
home="$prefix/home"
mkdir -p "$home"
# From another folder, so that nothing is found beside the build.
cd /
out="$(env -i PATH="$PATH" HOME="$home" VERUDUVA_HOME="$home/box" "$prefix/bin/vellorin" hear /no-such-take.wav 2>&1)"
[[ "$out" == *"cannot read /no-such-take.wav"* ]] || { echo "hear from the installed program: $out"; fail=1; }
env -i PATH="$PATH" HOME="$home" VERUDUVA_HOME="$home/box" QT_QPA_PLATFORM=offscreen VELLORIN_QUIT_AFTER_MS=200 \
  timeout 60 "$prefix/bin/vellorin" >/dev/null 2>"$home/window.err"
status=$?
[[ $status -eq 0 ]] || { echo "the installed window exited $status"; cat "$home/window.err"; fail=1; }
exit $fail
