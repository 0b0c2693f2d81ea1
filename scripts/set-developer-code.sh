#!/usr/bin/env bash
# Sets one's own access code for the developer configuration. Only its SHA-256 is stored, in
# lower-case hex as the program compares it, in the setting developer/access_code_sha256 of a
# settings file: by default the one `make run` uses (run from the repository's folder).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 CODE [SETTINGS_FILE]" >&2
  exit 2
fi
code=$1
conf=${2:-build/run-app/config/Kestrane/new_tavelin.conf}
if ! [[ $code =~ ^[0-9]{6}$ ]]; then
  echo "The access code is six decimal digits." >&2
  exit 2
fi
hash=$(printf %s "$code" | sha256sum | cut -d' ' -f1)
echo "access_code_sha256=$hash" | python3 "$(dirname "$0")/write-settings.py" "$conf" developer
echo "Developer access code set in $conf"
