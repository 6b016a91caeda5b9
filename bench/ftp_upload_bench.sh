#!/usr/bin/env bash
# Uploads a 1 GiB file to vsftpd on loopback with our FTP client and with `curl -T` (active mode),
# and prints both times and the client's share of curl's throughput. Needs root (vsftpd logs in a
# system user) and a build in ${BUILD:-build}. Target: the client reaches at least 80% of curl.
set -euo pipefail
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
tool=$build/bin/ftp_upload
[ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root (vsftpd needs a system user)" >&2; exit 1; }

# A system user of this run alone, without a login shell, with a random password and a PAM service
# of its own (the standard "vsftpd" service wants a login shell); all removed at the end.
user=nasftpb$$
id "$user" >/dev/null 2>&1 && { echo "a system user $user exists already: not ours to use" >&2; exit 1; }
pass=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
vs=
work=$(mktemp -d /tmp/nas-ftp-bench-XXXXXX); chmod 755 "$work"
cleanup() {
  [ -z "$vs" ] || kill "$vs" 2>/dev/null || true
  userdel "$user" 2>/dev/null || true
  rm -f "/etc/pam.d/$user"
  rm -rf "$work"
}
trap cleanup EXIT
useradd -M -d / -s /usr/sbin/nologin "$user"
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n' > "/etc/pam.d/$user"
echo "$user:$pass" | chpasswd
mkdir -p "$work/root" /var/run/vsftpd/empty; chown "$user" "$work/root"
port=$((20000 + RANDOM % 20000))
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_root=$work/root
chroot_local_user=NO
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=/var/run/vsftpd/empty
pam_service_name=$user
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" & vs=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

size_mb=${SIZE_MB:-1024}
dd if=/dev/urandom of="$work/image.bin" bs=1M count="$size_mb" status=none
sum=$(md5sum < "$work/image.bin" | cut -d' ' -f1)

runs=${RUNS:-3}
best_client=999999; best_curl=999999
for i in $(seq "$runs"); do
  rm -f "$work/root/image.bin"
  t=$("$tool" 127.0.0.1 "$port" "$user" "$pass" "$work/root" "$work/image.bin")
  [ "$(md5sum < "$work/root/image.bin" | cut -d' ' -f1)" = "$sum" ] || { echo "client upload corrupted" >&2; exit 1; }
  best_client=$(echo "if ($t < $best_client) $t else $best_client" | bc -l)
  rm -f "$work/root/image.bin"
  s=$(date +%s.%N)
  curl -s -P 127.0.0.1 -T "$work/image.bin" "ftp://$user:$pass@127.0.0.1:$port/"
  e=$(date +%s.%N)
  c=$(echo "$e - $s" | bc -l)
  best_curl=$(echo "if ($c < $best_curl) $c else $best_curl" | bc -l)
  echo "run $i: client ${t}s, curl ${c}s"
done
ratio=$(echo "$best_curl / $best_client * 100" | bc -l)
printf 'best of %d, %d MiB: client %.2fs (%.0f MiB/s), curl %.2fs (%.0f MiB/s), client throughput %.0f%% of curl\n' \
  "$runs" "$size_mb" "$best_client" "$(echo "$size_mb / $best_client" | bc -l)" \
  "$best_curl" "$(echo "$size_mb / $best_curl" | bc -l)" "$ratio"
