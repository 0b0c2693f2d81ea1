#!/usr/bin/env bash
# Sets one's own access code for the developer configuration. Only its SHA-256 is stored, in
# lower-case hex as the program compares it, in the setting developer/access_code_sha256 of a
# settings file: by default the one `make run` of this script's repository uses, from any folder.
set -euo pipefail
# A CDPATH from the caller's shell would send a relative cd elsewhere, and cd would print it.
unset CDPATH
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 CODE [SETTINGS_FILE]" >&2
  exit 2
fi
# The script's own folder, also when it is run through a link to it (from ~/bin, say). A linked
# scripts folder stays the linking checkout's own, as it is for the relative path.
script=$0
while [ -L "$script" ]; do
  target=$(readlink "$script")
  case $target in
    /*) script=$target ;;
    *) script=$(dirname "$script")/$target ;;
  esac
done
here=$(dirname "$script")
repository=$(cd "$here/.." && pwd)
code=$1
conf=${2:-$repository/build/run-app/config/Kestrane/new_tavelin.conf}
# The ten ASCII digits by name: under a UTF-8 locale a range such as 0-9 also matches the digits
# of other scripts (full-width, Arabic-Indic, superscript), whose bytes would be hashed.
if ! [[ $code =~ ^[0123456789]{6}$ ]]; then
  echo "The access code is six decimal digits." >&2
  exit 2
fi
hash=$(printf %s "$code" | sha256sum | cut -d' ' -f1)
echo "access_code_sha256=$hash" | python3 "$here/write-settings.py" "$conf" developer
echo "Developer access code set in $conf"
