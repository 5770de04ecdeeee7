#!/usr/bin/env bash
# The Linux program on a display (run it under Xvfb, e.g. through xvfb-run):
#   gtk-smoke.sh <halvoro> <x11-close-request> hides|exits <work folder>
# Starts the program with a fresh home and settings file, waits until its page has shown the
# window "main", checks title and size, takes a screenshot (<work folder>/shown.png), then
# asks the window to close as a window manager does: with keeping in background on
# ("hides") the window is hidden and the process stays; with it off ("exits") the process
# ends with status 0. Prints one "ok"/"not ok" line per check.
set -uo pipefail

program="$1"
close_request="$2"
mode="$3"
work="$4"

[ -n "${DISPLAY:-}" ] || { echo "not ok - no DISPLAY: run under Xvfb"; exit 1; }
case "$mode" in
  hides) keep=true ;;
  exits) keep=false ;;
  *) echo "not ok - unknown mode $mode"; exit 1 ;;
esac

rm -rf "$work"
mkdir -p "$work/home" "$work/appdata/Halvoro" "$work/tmp"
printf '{"keep_in_background":%s,"launch_on_startup":false}' "$keep" >"$work/appdata/Halvoro/settings.json"

failures=0
check() { # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failures=$((failures + 1)); fi
}

HOME="$work/home" APPDATA="$work/appdata" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/tmp" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  "$program" >"$work/program.log" 2>&1 &
pid=$!
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
trap stop EXIT

# The first visible window named exactly "Halvoro"; polled, the page decides when.
window=""
for _ in $(seq 1 300); do
  window="$(xdotool search --onlyvisible --name '^Halvoro$' 2>/dev/null | head -n 1)"
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
check "the page shows the window" test -n "$window"
if [ -z "$window" ]; then
  echo "# program output:"; sed 's/^/# /' "$work/program.log"
  exit 1
fi

info="$(xwininfo -id "$window")"
map_state() { xwininfo -id "$window" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
check "the window is mapped" test "$(map_state)" = IsViewable
check "the title is Halvoro" grep -q '^_NET_WM_NAME(UTF8_STRING) = "Halvoro"$' \
  <(xprop -id "$window" _NET_WM_NAME)
check "the window is 960 x 720" test "$(sed -n 's/^ *Width: //p' <<<"$info")x$(sed -n 's/^ *Height: //p' <<<"$info")" = 960x720

# Give the page a moment to paint before the picture; nothing is checked on it here.
sleep 1
import -window root "$work/shown.png" && echo "# screenshot: $work/shown.png"

"$close_request" "$window"
if [ "$mode" = hides ]; then
  for _ in $(seq 1 100); do [ "$(map_state)" = IsUnMapped ] && break; sleep 0.1; done
  check "a close request hides the window" test "$(map_state)" = IsUnMapped
  check "the process stays after the close" kill -0 "$pid"
else
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    check "a close request ends the process" false
  else
    wait "$pid"
    status=$?
    check "the process ends with status 0 (got $status)" test "$status" = 0
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "# program output:"; sed 's/^/# /' "$work/program.log"
  exit 1
fi
