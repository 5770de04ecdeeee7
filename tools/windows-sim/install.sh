#!/bin/sh
# Installs the simulated Windows tools under the names the client runs:
#   install.sh SYSTEM_DIR RESOURCE_BIN_DIR STATE_DIR
# SYSTEM_DIR gets sc.exe, netsh.exe, route.exe, taskkill.exe, reg.exe, schtasks.exe and
# WindowsPowerShell/v1.0/powershell.exe; RESOURCE_BIN_DIR gets wireguard.exe, wg.exe and
# wstunnel.exe. Each is a wrapper bound to STATE_DIR, so one install is one machine.
set -eu
if [ "$#" -ne 3 ]; then
  echo "usage: $0 SYSTEM_DIR RESOURCE_BIN_DIR STATE_DIR" >&2
  exit 2
fi
abs() { mkdir -p "$1" && (cd "$1" && pwd -P); }
system_dir="$(abs "$1")"
bin_dir="$(abs "$2")"
state_dir="$(abs "$3")"
sim="$(cd "$(dirname "$0")" && pwd -P)/sim.mjs"
# The client may run tools with a bare environment: no PATH lookup at run time.
node_bin="$(command -v node)" || { echo "$0: node not found" >&2; exit 1; }

quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
# Quoted once: forks are what an install costs.
prefix="HALVORO_SIM_STATE=$(quote "$state_dir") exec $(quote "$node_bin") $(quote "$sim")"

mkdir -p "$system_dir/WindowsPowerShell/v1.0"
wrapper() { # path tool
  printf '#!/bin/sh\n%s %s "$@"\n' "$prefix" "$2" >"$1"
}
for tool in sc netsh route taskkill reg schtasks; do
  wrapper "$system_dir/$tool.exe" "$tool.exe"
done
wrapper "$system_dir/WindowsPowerShell/v1.0/powershell.exe" powershell.exe
for tool in wireguard wg wstunnel; do
  wrapper "$bin_dir/$tool.exe" "$tool.exe"
done
rm -f "$bin_dir"/*.exe.missing
chmod 755 "$system_dir"/*.exe "$system_dir/WindowsPowerShell/v1.0/powershell.exe" "$bin_dir"/*.exe

"$node_bin" -e 'const [f, systemDir, resourceBinDir, sim] = process.argv.slice(1);
require("fs").writeFileSync(f, JSON.stringify({ systemDir, resourceBinDir, sim }, null, 2) + "\n");' \
  "$state_dir/install.json" "$system_dir" "$bin_dir" "$sim"
