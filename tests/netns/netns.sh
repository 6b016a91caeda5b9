#!/usr/bin/env bash
# Two network namespaces for tests that broadcast or use the device protocol's ports:
# "computer" (10.231.X.1/24) and "device" (10.231.X.2/24), joined by a veth pair that exists only
# inside them, loopback up, each with a default route through the other. A broadcast to
# 255.255.255.255 from one side reaches the other side and never the host's network.
#
# With --second-interface the computer side also gets a second interface, NETNS_COMPUTER_IF2
# (10.232.X.1/24, a network without the device, as a laptop's Wi-Fi beside its cable), the end of
# a veth pair whose other end is there too; it carries the computer side's default route, so the
# device side is reachable only through the first interface's own subnet.
#
# With --two-ways the computer reaches the device's network by two interfaces, as a laptop with
# Wi-Fi and a cable to the same LAN: the device side gets a bridge, NETNS_DEVICE_IF (nb..), that
# holds the device's address and joins the first veth pair and a second one; the computer end of
# the second, NETNS_COMPUTER_IF2, has the address NETNS_COMPUTER_IP2 (10.231.X.3/24, the same
# subnet) and a default route of its own with a higher metric, so either way alone still leads
# to the device. Each computer address answers ARP only on its own interface, so a reply comes in
# by the interface of the address it is sent to. A broadcast out of either interface reaches the
# device, which answers each.
#
# Subcommands (as root); OPTION is --second-interface or --two-ways:
#   netns.sh up [OPTION] [ID]         create a pair; prints NETNS_* assignments (eval them)
#   netns.sh down ID                  remove the pair
#   netns.sh exec-computer ID CMD..   run CMD inside the computer side
#   netns.sh exec-device ID CMD..     run CMD inside the device side
#   netns.sh run [OPTION] CMD..       create a pair, run CMD with NETNS_* exported, remove the
#                                     pair when CMD ends (also on failure or Ctrl-C)
# Sourced, it defines netns_up (sets the NETNS_* variables and removes the pair when the shell
# exits; it takes the same OPTION), netns_down, netns_exec_computer and netns_exec_device.

netns_names() {
    # Interface names are at most 15 characters: keep ID short (default: PID-XXXX).
    NETNS_ID=$1
    NETNS_COMPUTER=nas-computer-$1
    NETNS_DEVICE=nas-device-$1
    NETNS_COMPUTER_IF=nc$1
    NETNS_DEVICE_IF=nd$1
    NETNS_COMPUTER_IF2=
    NETNS_COMPUTER_IP2=
}

netns_create() {
    local option=
    case ${1:-} in
    --second-interface | --two-ways)
        option=$1
        shift
        ;;
    esac
    local id=${1:-$$-$(printf '%04x' $((RANDOM % 65536)))}
    local x=$((RANDOM % 256))
    netns_names "$id"
    NETNS_COMPUTER_IP=10.231.$x.1
    NETNS_DEVICE_IP=10.231.$x.2
    local c=$NETNS_COMPUTER d=$NETNS_DEVICE
    if ! {
        ip netns add "$c" &&
        ip netns add "$d" &&
        ip -n "$c" link add "$NETNS_COMPUTER_IF" type veth peer name "$NETNS_DEVICE_IF" netns "$d" &&
        ip -n "$c" addr add "$NETNS_COMPUTER_IP/24" dev "$NETNS_COMPUTER_IF" &&
        ip -n "$d" addr add "$NETNS_DEVICE_IP/24" dev "$NETNS_DEVICE_IF" &&
        ip -n "$c" link set lo up &&
        ip -n "$d" link set lo up &&
        ip -n "$c" link set "$NETNS_COMPUTER_IF" up &&
        ip -n "$d" link set "$NETNS_DEVICE_IF" up &&
        ip -n "$c" route add default via "$NETNS_DEVICE_IP" dev "$NETNS_COMPUTER_IF" &&
        ip -n "$d" route add default via "$NETNS_COMPUTER_IP" dev "$NETNS_DEVICE_IF"
    }; then
        netns_remove "$id"
        echo "netns.sh: cannot create the namespace pair $id" >&2
        return 1
    fi
    case $option in
    --second-interface)
        NETNS_COMPUTER_IF2=nw$id
        NETNS_COMPUTER_IP2=10.232.$x.1
        local peer=np$id
        if ! {
            ip -n "$c" link add "$NETNS_COMPUTER_IF2" type veth peer name "$peer" &&
            ip -n "$c" addr add "$NETNS_COMPUTER_IP2/24" dev "$NETNS_COMPUTER_IF2" &&
            ip -n "$c" link set "$NETNS_COMPUTER_IF2" up &&
            ip -n "$c" link set "$peer" up &&
            ip -n "$c" route replace default via "10.232.$x.2" dev "$NETNS_COMPUTER_IF2"
        }; then
            netns_remove "$id"
            echo "netns.sh: cannot add the second computer interface to the pair $id" >&2
            return 1
        fi
        ;;
    --two-ways)
        local port1=$NETNS_DEVICE_IF port2=ne$id
        NETNS_DEVICE_IF=nb$id
        NETNS_COMPUTER_IF2=nw$id
        NETNS_COMPUTER_IP2=10.231.$x.3
        if ! {
            ip netns exec "$c" sh -c 'echo 1 >/proc/sys/net/ipv4/conf/all/arp_ignore &&
                echo 2 >/proc/sys/net/ipv4/conf/all/arp_announce' &&
            ip -n "$d" link add "$NETNS_DEVICE_IF" type bridge &&
            ip -n "$d" addr del "$NETNS_DEVICE_IP/24" dev "$port1" &&
            ip -n "$d" link set "$port1" master "$NETNS_DEVICE_IF" &&
            ip -n "$c" link add "$NETNS_COMPUTER_IF2" type veth peer name "$port2" netns "$d" &&
            ip -n "$d" link set "$port2" master "$NETNS_DEVICE_IF" &&
            ip -n "$d" link set "$port2" up &&
            ip -n "$d" link set "$NETNS_DEVICE_IF" up &&
            ip -n "$d" addr add "$NETNS_DEVICE_IP/24" dev "$NETNS_DEVICE_IF" &&
            ip -n "$d" route replace default via "$NETNS_COMPUTER_IP" dev "$NETNS_DEVICE_IF" &&
            ip -n "$c" addr add "$NETNS_COMPUTER_IP2/24" dev "$NETNS_COMPUTER_IF2" &&
            ip -n "$c" link set "$NETNS_COMPUTER_IF2" up &&
            ip -n "$c" route add default via "$NETNS_DEVICE_IP" dev "$NETNS_COMPUTER_IF2" metric 100
        }; then
            netns_remove "$id"
            echo "netns.sh: cannot give the pair $id a second way into the device's network" >&2
            return 1
        fi
        ;;
    esac
}

netns_remove() {
    netns_names "$1"
    # Removing a namespace removes its end of the veth pair, and with it the other end.
    ip netns delete "$NETNS_COMPUTER" 2>/dev/null || true
    ip netns delete "$NETNS_DEVICE" 2>/dev/null || true
}

netns_print() {
    printf 'NETNS_ID=%s\nNETNS_COMPUTER=%s\nNETNS_DEVICE=%s\nNETNS_COMPUTER_IP=%s\nNETNS_DEVICE_IP=%s\nNETNS_COMPUTER_IF=%s\nNETNS_DEVICE_IF=%s\n' \
        "$NETNS_ID" "$NETNS_COMPUTER" "$NETNS_DEVICE" "$NETNS_COMPUTER_IP" "$NETNS_DEVICE_IP" \
        "$NETNS_COMPUTER_IF" "$NETNS_DEVICE_IF"
    if [ -n "$NETNS_COMPUTER_IF2" ]; then
        printf 'NETNS_COMPUTER_IF2=%s\nNETNS_COMPUTER_IP2=%s\n' "$NETNS_COMPUTER_IF2" "$NETNS_COMPUTER_IP2"
    fi
}

# Functions for a shell that sources this file.
netns_up() {
    netns_create "$@" || return 1
    export NETNS_ID NETNS_COMPUTER NETNS_DEVICE NETNS_COMPUTER_IP NETNS_DEVICE_IP NETNS_COMPUTER_IF NETNS_DEVICE_IF \
        NETNS_COMPUTER_IF2 NETNS_COMPUTER_IP2
    trap 'netns_down' EXIT
}
netns_down() { [ -n "${NETNS_ID:-}" ] && netns_remove "$NETNS_ID"; }
netns_exec_computer() { ip netns exec "$NETNS_COMPUTER" "$@"; }
netns_exec_device() { ip netns exec "$NETNS_DEVICE" "$@"; }

netns_main() {
    set -euo pipefail
    local cmd=${1:-}
    shift || true
    case $cmd in
    up)
        netns_create "$@"
        netns_print
        ;;
    down)
        [ $# -eq 1 ] || { echo "usage: netns.sh down ID" >&2; exit 2; }
        netns_remove "$1"
        ;;
    exec-computer | exec-device)
        [ $# -ge 2 ] || { echo "usage: netns.sh $cmd ID COMMAND..." >&2; exit 2; }
        netns_names "$1"
        shift
        if [ "$cmd" = exec-computer ]; then
            exec ip netns exec "$NETNS_COMPUTER" "$@"
        else
            exec ip netns exec "$NETNS_DEVICE" "$@"
        fi
        ;;
    run)
        local option=()
        case ${1:-} in
        --second-interface | --two-ways)
            option=("$1")
            shift
            ;;
        esac
        [ $# -ge 1 ] || { echo "usage: netns.sh run [--second-interface | --two-ways] COMMAND..." >&2; exit 2; }
        netns_create "${option[@]}"
        trap 'netns_remove "$NETNS_ID"' EXIT
        trap 'exit 130' INT TERM
        export NETNS_ID NETNS_COMPUTER NETNS_DEVICE NETNS_COMPUTER_IP NETNS_DEVICE_IP NETNS_COMPUTER_IF NETNS_DEVICE_IF \
            NETNS_COMPUTER_IF2 NETNS_COMPUTER_IP2
        "$@"
        ;;
    *)
        sed -n '2,/^$/p' "$0" >&2
        exit 2
        ;;
    esac
}

# Run the subcommand unless sourced.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    netns_main "$@"
fi
