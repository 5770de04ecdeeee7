# Sourceable: a private Secret Service for the Linux build's credential store where no desktop
# session runs (CI, containers, the demo). start_secret_service starts a D-Bus session bus and a
# gnome-keyring daemon on it, with a fresh HOME so no real keyring is touched, and exports
# DBUS_SESSION_BUS_ADDRESS; stop_secret_service ends both and removes the keyring's folder.

HALVORO_SECRET_BUS_PID=""
HALVORO_SECRET_KEYRING_PID=""
HALVORO_SECRET_HOME=""

start_secret_service() {
  local out
  HALVORO_SECRET_HOME="$(mktemp -d "${TMPDIR:-/tmp}/halvoro-keyring.XXXXXX")"
  # A bus of our own that outlives this function; dbus-run-session would end it with its child.
  out="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)" || {
    echo "error: could not start a D-Bus session bus" >&2
    rm -rf "$HALVORO_SECRET_HOME"
    return 1
  }
  export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$out")"
  HALVORO_SECRET_BUS_PID="$(sed -n 2p <<<"$out")"
  # A non-empty password makes the daemon create and unlock the login keyring without a prompt;
  # it is a throw-away keyring in the fresh HOME.
  if ! printf '%s' "halvoro-test-keyring" |
    HOME="$HALVORO_SECRET_HOME" XDG_DATA_HOME="$HALVORO_SECRET_HOME/.local/share" \
      XDG_RUNTIME_DIR="$HALVORO_SECRET_HOME/run" \
      gnome-keyring-daemon --unlock --components=secrets --replace --daemonize >/dev/null 2>&1; then
    echo "error: could not start gnome-keyring-daemon" >&2
    stop_secret_service
    return 1
  fi
  # The daemon may claim its bus name only after the launcher has returned.
  for _ in $(seq 50); do
    HALVORO_SECRET_KEYRING_PID="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '/uint32/ {print $2}')" || true
    [ -n "$HALVORO_SECRET_KEYRING_PID" ] && break
    sleep 0.1
  done
  if [ -z "$HALVORO_SECRET_KEYRING_PID" ]; then
    echo "error: the keyring daemon did not register the Secret Service" >&2
    stop_secret_service
    return 1
  fi
}

stop_secret_service() {
  [ -n "$HALVORO_SECRET_KEYRING_PID" ] && kill "$HALVORO_SECRET_KEYRING_PID" 2>/dev/null
  [ -n "$HALVORO_SECRET_BUS_PID" ] && kill "$HALVORO_SECRET_BUS_PID" 2>/dev/null
  [ -n "$HALVORO_SECRET_HOME" ] && rm -rf "$HALVORO_SECRET_HOME"
  HALVORO_SECRET_KEYRING_PID=""
  HALVORO_SECRET_BUS_PID=""
  HALVORO_SECRET_HOME=""
  unset DBUS_SESSION_BUS_ADDRESS
  return 0
}
