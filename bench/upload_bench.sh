#!/usr/bin/env bash
# Upload throughput to a local vsftpd with explicit TLS: quorvane-batch
# --upload against curl -T of the same files (one curl per file, and one curl
# for all of them over one connection), side by side, RUNS rounds each
# (default 3). The check that --upload runs first is timed alone too
# (--check), so that the transfer's own share shows.
# Needs root: the server logs in as the local user quorvane-upload-test, made
# (once) as the tests make it. Sends only to 127.0.0.1.
# Usage: bench/upload_bench.sh [QUORVANE_BATCH]   (FILES, SIZE_MB, RUNS)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "upload_bench.sh needs root (it makes the local user the FTP server logs in as)" >&2
  exit 2
fi
if [ $# -ge 1 ]; then
  batch=$(realpath "$1")
else
  scripts/build.sh quorvane-batch >/dev/null
  batch=$PWD/build/batch/quorvane-batch
fi
files=${FILES:-8}
size_mb=${SIZE_MB:-25}
runs=${RUNS:-3}
user=quorvane-upload-test
home=/var/lib/quorvane-upload-test

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    # The listener and the session processes it forked, by their ids.
    for child in $(pgrep -P "$server_pid" || true); do kill "$child" 2>/dev/null || true; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work" "$home/bench-$$"
}
trap cleanup EXIT

id "$user" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$user"
mkdir -p "$home"
chown "$user:" "$home"
password="Qv-bench-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
printf '%s:%s\n' "$user" "$password" | chpasswd
pam=$'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so'
[ "$(cat /etc/pam.d/quorvane-upload-test 2>/dev/null)" = "$pam" ] ||
  printf '%s\n' "$pam" >/etc/pam.d/quorvane-upload-test

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/empty"
cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
pasv_enable=YES
pasv_address=127.0.0.1
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
pam_service_name=quorvane-upload-test
xferlog_enable=NO
ssl_enable=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
require_ssl_reuse=NO
EOF
chmod 600 "$work/vsftpd.conf"
/usr/sbin/vsftpd "$work/vsftpd.conf" &
server_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

# The delivery: SVGs the check takes, each padded to SIZE_MB with a comment.
delivery=$work/art/Microstock_Ready/AdobeStock
mkdir -p "$delivery" "$work/config/quorvane"
python3 - "$delivery" "$files" "$size_mb" <<'PY'
import os, sys, base64
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1024 * 1024
for i in range(count):
    with open(os.path.join(folder, f"art{i:02}.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">'
                '<rect width="200" height="300" fill="red"/><!-- ')
        f.write(base64.b64encode(os.urandom(size * 3 // 4)).decode())
        f.write(' --></svg>\n')
PY
total_bytes=$(cat "$delivery"/*.svg | wc -c)

export XDG_CONFIG_HOME=$work/config QUORVANE_PASSWORD_ADOBESTOCK=$password
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work
now() { date +%s.%N; }
# Seconds since start and MB/s for the whole delivery.
rate() { python3 -c "import sys; b,s,e=map(float,sys.argv[1:]); t=e-s; print(f'{t:8.2f} s {b/t/1e6:8.1f} MB/s')" "$total_bytes" "$1" "$(now)"; }

echo "quorvane-batch: $batch"
echo "$files files of $size_mb MiB ($total_bytes bytes), FTP with explicit TLS on 127.0.0.1, $runs runs"
printf '%-5s %-34s %s\n' run method "time, throughput"
for run in $(seq "$runs"); do
  remote=bench-$$/r$run
  rm -rf "${home:?}/bench-$$"
  cat >"$work/config/quorvane/accounts.ini" <<EOF
[adobestock]
user = $user
host = 127.0.0.1
port = $port
protocol = ftps
ca_file = $work/cert.pem
remote_dir = $remote/quorvane
EOF
  export XDG_STATE_HOME=$work/state-$run
  start=$(now)
  "$batch" --check "$work/art" >/dev/null || true
  printf '%-5s %-34s %s\n' "$run" "quorvane-batch --check (alone)" "$(rate "$start")"
  start=$(now)
  "$batch" --upload "$work/art" >/dev/null
  printf '%-5s %-34s %s\n' "$run" "quorvane-batch --upload" "$(rate "$start")"
  [ "$(cat "$home/$remote/quorvane"/*.svg | wc -c)" -eq "$total_bytes" ]
  start=$(now)
  "$batch" --upload "$work/art" >/dev/null
  printf '%-5s %-34s %s\n' "$run" "--upload again (check+hash only)" "$(rate "$start")"

  # curl reads the password from a file (-K), never its command line.
  printf 'user = "%s:%s"\n' "$user" "$password" >"$work/curl.conf"
  chmod 600 "$work/curl.conf"
  start=$(now)
  for f in "$delivery"/*.svg; do
    curl -sS --ssl-reqd --cacert "$work/cert.pem" -K "$work/curl.conf" --ftp-create-dirs \
      -T "$f" "ftp://127.0.0.1:$port/$remote/curl-each/"
  done
  printf '%-5s %-34s %s\n' "$run" "curl -T, one process per file" "$(rate "$start")"
  start=$(now)
  list=$(printf '%s,' "$delivery"/*.svg)
  curl -sS --ssl-reqd --cacert "$work/cert.pem" -K "$work/curl.conf" --ftp-create-dirs \
    -T "{${list%,}}" "ftp://127.0.0.1:$port/$remote/curl-all/"
  printf '%-5s %-34s %s\n' "$run" "curl -T {all}, one connection" "$(rate "$start")"
done
