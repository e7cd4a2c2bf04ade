#!/usr/bin/env bash
# Runs the setup step as root: directly when we are root, else through sudo.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -eq 0 ]; then
    "$here/setup.sh"
else
    sudo "$here/setup.sh"
fi
