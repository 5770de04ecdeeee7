# Shared by the scripts: the repository root, quiet steps, and the one place packages are named.
set -euo pipefail

HALVORO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export HALVORO_ROOT
HALVORO_DEPS_DIR="${HALVORO_DEPS_DIR:-$HALVORO_ROOT/.deps}"
export HALVORO_DEPS_DIR

say() { printf '%s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# Runs a command with its output in a log; on failure shows the log's tail and stops.
quietly() {
  local log="$1"; shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    say "failed: $* (log: $log)"
    tail -n 40 "$log" >&2
    return 1
  fi
}
