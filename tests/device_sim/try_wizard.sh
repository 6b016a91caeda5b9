#!/usr/bin/env bash
# Tries the setup wizard against simulated devices, in a fresh pair of network namespaces (as
# root; nothing leaves this machine). The wizard runs in the "computer" side and the simulator
# (tests/device_sim/device_sim.py) in the "device" side; both go away when the wizard ends.
#   tests/device_sim/try_wizard.sh [BUILD_DIR] [DEVICES_JSON]
# BUILD_DIR defaults to <tree>/build, DEVICES_JSON to tests/device_sim/devices.json (two devices,
# password "admin"). Without a DISPLAY the wizard runs under xvfb-run. The simulator's log of
# requests stays in the printed file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
build=${1:-$tree/build}
config=${2:-$here/devices.json}
wizard=$build/bin/setup_wizard
[ -x "$wizard" ] || { echo "no $wizard: build the target setup_wizard first" >&2; exit 1; }

# shellcheck source=../netns/netns.sh
source "$tree/tests/netns/netns.sh"
netns_up
log=$(mktemp /tmp/device_sim.XXXXXX.log)
netns_exec_device /usr/bin/python3 "$here/device_sim.py" --config "$config" --log "$log" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; netns_down' EXIT
trap 'exit 130' INT TERM
echo "devices at $NETNS_DEVICE_IP, wizard at $NETNS_COMPUTER_IP; simulator log: $log"

if [ -n "${DISPLAY:-}" ]; then
    netns_exec_computer "$wizard"
else
    netns_exec_computer xvfb-run -a "$wizard"
fi
