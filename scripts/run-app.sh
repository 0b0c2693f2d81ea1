#!/usr/bin/env bash
# Starts the desktop application from a build folder.
set -euo pipefail
build_dir=${1:-build}
app="$build_dir/bin/new_tavelin"
if [ ! -x "$app" ]; then
  echo "The desktop application is not built yet; the libraries and tests are (see README.md)."
  exit 0
fi
exec "$app"
