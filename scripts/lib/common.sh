# Shared by the scripts: the repository root, quiet steps, and the one place packages are named.
set -euo pipefail

HALVORO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export HALVORO_ROOT
HALVORO_DEPS_DIR="${HALVORO_DEPS_DIR:-$HALVORO_ROOT/.deps}"
export HALVORO_DEPS_DIR
# Every build (CMake with Ninja, the cross-built libraries) runs as many jobs as this machine
# gives us: nproc counts the cores this process may use.
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL

say() { printf '%s\n' "$*" >&2; }

# Whether build/<preset> is configured and its presets have not changed since: a re-run that
# CMake starts by itself keeps the cache as it was, so a changed preset needs `cmake --preset`.
tree_configured() {
  local tree="$HALVORO_ROOT/build/$1"
  [ -f "$tree/build.ninja" ] && ! [ "$HALVORO_ROOT/native/CMakePresets.json" -nt "$tree/CMakeCache.txt" ]
}
die() { say "error: $*"; exit 1; }

# What a failed step says: the command, where its log is, and the log's tail.
# Usage: report_failure LOG COMMAND...
report_failure() {
  local log="$1"; shift
  say "failed: $* (log: $log)"
  tail -n 40 "$log" >&2
}

# Runs a command with its output in a log; on failure shows the log's tail and stops.
quietly() {
  local log="$1"; shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    report_failure "$log" "$@"
    return 1
  fi
}

# Runs a step that can take a while, with its output in a log, and says what it is doing: LABEL
# at once, then how long it has run and, for KIND "ninja" or "apt", how far it has got (on a
# terminal one line updated every second, else a line every 15 s), so no minute passes in
# silence. On failure shows the log's tail and stops, as quietly does. With --lazy the label
# waits 2 s, so a warm run with nothing to do stays quiet.
# Usage: long_step [--lazy] LOG LABEL KIND COMMAND...   (KIND: ninja, apt or -)
long_step() {
  local lazy=false
  if [ "$1" = --lazy ]; then
    lazy=true
    shift
  fi
  local log="$1" label="$2" kind="$3"
  shift 3
  mkdir -p "$(dirname "$log")"
  : >"$log"
  $lazy || say "$label"
  local start=$SECONDS status=0 reporter
  step_progress "$log" "$kind" "$start" "$($lazy && printf '%s' "$label")" &
  reporter=$!
  "$@" >"$log" 2>&1 || status=$?
  kill "$reporter" 2>/dev/null || true
  wait "$reporter" 2>/dev/null || true
  if [ -t 2 ]; then printf '\r\033[K' >&2; fi
  if ((status)); then
    $lazy && ((SECONDS - start < 2)) && say "$label"
    report_failure "$log" "$@"
    return "$status"
  fi
  if ((SECONDS - start >= 5)); then say "  done in $((SECONDS - start)) s"; fi
}

# The reporter of long_step; it ends with the script that started it. A label given here is
# said after 2 s.
step_progress() {
  local log="$1" kind="$2" start="$3" label="$4" every=15 tick=0 count line
  [ -t 2 ] && every=1
  while sleep 1; do
    kill -0 "$$" 2>/dev/null || exit 0
    tick=$((tick + 1))
    if [ -n "$label" ]; then
      ((tick >= 2)) || continue
      if ((tick == 2)); then
        if [ -t 2 ]; then printf '\r\033[K' >&2; fi
        say "$label"
      fi
    fi
    ((tick % every == 0)) || continue
    count="$(step_count "$kind" "$log" || true)"
    line="  ... $((SECONDS - start)) s${count:+, $count}"
    if [ -t 2 ]; then printf '\r\033[K%s' "$line" >&2; else say "$line"; fi
  done
}

# How far a step has got, from its log: ninja's "[n/m]" lines, apt's status lines
# (APT::Status-Fd: "dlstatus:…:PERCENT:…" while downloading, "pmstatus:…:PERCENT:…" while
# unpacking and setting up).
step_count() {
  local kind="$1" log="$2" last
  case "$kind" in
    ninja)
      last="$(grep -aoE '^\[[0-9]+/[0-9]+\]' "$log" | tail -n 1 | tr -d '[]' || true)"
      [ -z "$last" ] || printf '%s of %s build steps' "${last%/*}" "${last#*/}"
      ;;
    apt)
      last="$(sed -nE 's/^(dl|pm)status:[^:]*(:[a-z0-9]+)?:([0-9]+)(\.[0-9]+)?:.*/\1 \3/p' "$log" | tail -n 1)"
      case "$last" in
        dl\ *) printf 'downloading %s %%' "${last#dl }" ;;
        pm\ *) printf 'installing %s %%' "${last#pm }" ;;
      esac
      ;;
  esac
}
