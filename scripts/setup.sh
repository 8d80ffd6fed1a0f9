#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# benchmarks need and this machine lacks. Safe to run again: it installs
# nothing when every package is already there. With --tests it adds the
# servers the upload tests run (./test.sh passes it; ./run.sh does not, so
# that running the program installs no network daemon).
set -euo pipefail

packages=(
  # toolchain
  g++ make cmake pkg-config ninja-build
  # compiler caching: a tree built again (another branch, a second clone)
  # compiles only what changed
  ccache
  # libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev librsvg2-dev libcairo2-dev libzip-dev
  libpng-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
  # metadata: Exiv2 writes it, ExifTool reads it back in the tests
  libexiv2-dev libimage-exiftool-perl
  # run-time tools: Inkscape crops and is the EPS fallback; Ghostscript runs
  # delivered EPS files in the check; unzip reads outputs back in the tests
  inkscape ghostscript unzip file
  # desktop integration and packaging
  desktop-file-utils appstream dpkg-dev
  # lintian judges the .deb; man (man-db, which it pulls in) checks the pages
  lintian
  # benchmarks: the engine against a pipeline of public tools
  hyperfine time librsvg2-bin netpbm libjpeg-turbo-progs zip
  # a font, so text in artwork renders the same on every machine
  fonts-dejavu-core
  # a decimal-comma locale for the tests that the process locale cannot sway
  locales
  # the code's own layout is checked in CI
  clang-format
  # the upload step: libcurl (FTPS and SFTP) sends, SQLite keeps the ledger,
  # libsecret asks the Secret Service for passwords, OpenSSL hashes the files
  libcurl4-openssl-dev libsqlite3-dev libsecret-1-dev libssl-dev openssl
)
if [ "${1:-}" = "--tests" ]; then
  # the upload tests and benchmark run real servers on 127.0.0.1: vsftpd with
  # explicit TLS, OpenSSH's sshd with its SFTP subsystem, and curl as the
  # benchmark's peer
  packages+=(vsftpd openssh-server curl)
  # the upload tests' scripted servers that misbehave one way each
  packages+=(python3)
  # the window's upload tests keep a password in a Secret Service of their
  # own: gnome-keyring on a private session bus, read back with secret-tool
  packages+=(dbus-daemon gnome-keyring libsecret-tools)
fi

# One query for all: a start with nothing missing costs no time.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  # The servers are for the tests, which start their own on free ports: no
  # package may start its service (nor fail where no init system runs). A
  # policy-rc.d that says 101 keeps invoke-rc.d from starting anything; one
  # that was there already is left as it was.
  policy=/usr/sbin/policy-rc.d
  own_policy=false
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# quorvane setup.sh: no service starts while packages install\nexit 101\n' |
      "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=true
  fi
  status=0
  "${sudo_cmd[@]}" apt-get update || status=$?
  if [ "$status" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
      "${missing[@]}" || status=$?
  fi
  if [ "$own_policy" = true ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
  fi
  [ "$status" -eq 0 ] || exit "$status"
  # Where systemd runs, a server this script just installed stays off: the
  # tests start their own. One that was installed before is left alone.
  if [ -d /run/systemd/system ]; then
    for pair in vsftpd:vsftpd.service openssh-server:ssh.service; do
      if [[ " ${missing[*]} " == *" ${pair%%:*} "* ]]; then
        "${sudo_cmd[@]}" systemctl disable --now "${pair#*:}" >/dev/null 2>&1 || true
      fi
    done
  fi
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
