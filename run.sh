#!/usr/bin/env bash
# Installs what is missing, builds and starts Foliobind.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
exec "${FOLIOBIND_BUILD_DIR:-build}/bin/foliobind"
