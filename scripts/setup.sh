#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need, and
# provisions the machine-wide settings that are not yet there. Idempotent; run as root.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh must run as root (it installs Debian packages)" >&2
    exit 1
fi

PACKAGES=(
    g++ cmake ninja-build pkg-config git python3
    clang libclang-rt-14-dev
    libssl-dev libomnithread4-dev libomniorb4-dev zlib1g-dev libjpeg62-turbo-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libmozjs-102-dev
    squid tinyproxy dante-server
    qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core fonts-liberation2
    libxkbcommon-dev libxkbcommon-x11-dev libx11-dev
    xvfb xclip xdotool x11-xkb-utils openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The daemons are test peers only: their system services are not wanted.
for service in squid tinyproxy danted; do
    if command -v systemctl >/dev/null 2>&1; then
        systemctl disable --now "$service" >/dev/null 2>&1 || true
    fi
done

# The SOCKS relay of the tests (dante) checks user names and passwords against the
# system's password database: a dedicated account with no home and no shell, and an
# expired account date, so nothing that checks the account date (logins, ssh) admits it;
# dante's own check only compares the password.
if ! id -u qvsockstest >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin qvsockstest
fi
echo 'qvsockstest:qv-socks-pw' | chpasswd
usermod --expiredate 1970-01-02 qvsockstest

# The passphrase under which credential texts ("ProxyCredentials", "Password") are
# enciphered. Every installation and every tool that writes credential texts uses
# the same value; it lives in the machine registry, not in the program.
MACHINE_REG="${QORVIEW_MACHINE_REGISTRY:-/etc/qorview/machine.reg}"
PASSPHRASE='Qv7!pR2#kT'
mkdir -p "$(dirname "$MACHINE_REG")"
if ! grep -qi '^"CredentialPassphrase"=' "$MACHINE_REG" 2>/dev/null; then
    printf '\n[Software\\Varlo\\Tessaron]\n"CredentialPassphrase"="%s"\n' "$PASSPHRASE" >>"$MACHINE_REG"
    chmod 644 "$MACHINE_REG"
fi
