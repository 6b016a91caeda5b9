#!/usr/bin/env bash
# Try the setup wizard against simulated storage devices, without touching the real network.
#
#   sudo scripts/demo_wizard.sh [BUILD_DIR]      (default BUILD_DIR: build)
#
# Creates our two network namespaces (tests/netns/netns.sh), starts in the "device" side the
# device simulator with four devices (a four-bay, a two-bay, a five-bay and a one-bay model that
# is not initialised yet), an FTP server (user "admin", password "secret", folder /mnt/tmp) and a
# web server on port 80, and runs setup_wizard in the "computer" side. Log in with the password
# "secret". Without a display the wizard runs under Xvfb for 8 seconds and a screenshot of it is
# written to wizard-demo.png. Everything is removed when the wizard ends.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build}
wizard=$build/bin/setup_wizard
[ -x "$wizard" ] || { echo "no $wizard: build the project first (cmake --build $build)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: network namespaces need it" >&2; exit 1; }

work=$(mktemp -d /tmp/wizard-demo.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
# shellcheck source=../tests/netns/netns.sh
source "$here/tests/netns/netns.sh"
netns_up
trap 'cleanup; netns_down' EXIT

# The firmware image the initialise path uploads: a demo file beside the program when none is there.
if [ ! -e "$build/bin/upgrade.rom" ]; then
    head -c 262144 /dev/urandom > "$build/bin/upgrade.rom"
    echo "created a demo $build/bin/upgrade.rom"
fi

cat > "$work/devices.json" <<JSON
{"devices": [
 {"name": "NAS-QUAD", "mac": "02-1B-2C-3D-4E-01", "model": "QD-27", "firmware": "1.0.3", "password": "secret",
  "raid_type": "N", "raid_size_kb": 0, "disks": [{"n": 1, "size_kb": 976760000, "model": "HD1", "version": "V1", "status": "OK"},
  {"n": 2, "size_kb": 976760000, "model": "HD1", "version": "V1", "status": "OK"}]},
 {"name": "NAS-DUO", "mac": "02-1B-2C-3D-4E-02", "model": "KESTRA2", "firmware": "1.0.1", "password": "secret",
  "raid_type": "1", "raid_size_kb": 488380000, "raid_status": "Healthy"},
 {"name": "NAS-PENTA", "mac": "02-1B-2C-3D-4E-03", "model": "LUMA-8X", "firmware": "2.1.0", "password": "secret"},
 {"name": "NAS-SOLO", "mac": "02-1B-2C-3D-4E-04", "model": "GLIM-1", "firmware": "0.9", "password": "secret",
  "initialised": false, "install": "done", "install_ms": 3000, "format_ms": 3000}
]}
JSON
mkdir -p "$work/ftproot/mnt/tmp"

ip netns exec "$NETNS_DEVICE" /usr/bin/python3 "$here/tests/device_sim/device_sim.py" --config "$work/devices.json" \
    --log "$work/device.log" & pids+=($!)
ip netns exec "$NETNS_DEVICE" /usr/bin/python3 "$here/tests/support/pyftpd.py" --root "$work/ftproot" --port 21 \
    --user admin --password secret --bind "$NETNS_DEVICE_IP" > "$work/ftp.log" 2>&1 & pids+=($!)
ip netns exec "$NETNS_DEVICE" /usr/bin/python3 "$here/tests/http/http_server.py" --bind 0.0.0.0 --port 80 \
    > "$work/http.log" 2>&1 & pids+=($!)

echo "devices answer from $NETNS_DEVICE_IP; the wizard runs at $NETNS_COMPUTER_IP"
if [ -n "${DISPLAY:-}" ]; then
    netns_exec_computer env DISPLAY="$DISPLAY" "$wizard"
else
    # No display: a virtual one, with a screenshot of the wizard window.
    xvfb-run -a -s "-screen 0 800x600x24" bash -c '
        ip netns exec "$1" "$2" & w=$!
        sleep 8
        import -window root "$3" && echo "screenshot: $3"
        kill $w 2>/dev/null; wait $w 2>/dev/null || true' _ "$NETNS_COMPUTER" "$wizard" "$PWD/wizard-demo.png"
fi
echo "uploaded firmware: $(ls -l "$work/ftproot/mnt/tmp" 2>/dev/null | tail -n +2 || true)"
