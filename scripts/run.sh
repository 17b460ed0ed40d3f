#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec "${BUILD_DIR:-build}/bin/quorva" "$@"
