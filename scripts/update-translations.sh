#!/usr/bin/env bash
# Collects the application's texts into its English translation file. New texts come in as
# unfinished entries (translate them, then run the build); translations already made are kept and
# texts no longer in the sources are dropped. With a second argument the entries go to that file
# instead (the translation check uses this on a copy).
set -euo pipefail
# A CDPATH from the caller's shell would send a relative cd elsewhere, and cd would print it.
unset CDPATH
# The script's own repository, also when it is run through a link to it. A linked scripts folder
# stays the linking checkout's own: its sources and its English file.
script=$0
while [ -L "$script" ]; do
  target=$(readlink "$script")
  case $target in
    /*) script=$target ;;
    *) script=$(dirname "$script")/$target ;;
  esac
done
root=$(cd "$(dirname "$script")/.." && pwd)
ts="${1:-$root/new_tavelin/resources/i18n/tavelin_en.ts}"
lupdate=/usr/lib/qt6/bin/lupdate
[ -x "$lupdate" ] || lupdate="$(command -v lupdate)"

cd "$root/new_tavelin"
# The tests hold fixtures, not texts of the application.
mapfile -t sources < <(find . -path ./tests -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort)
"$lupdate" -silent -locations none -no-obsolete -no-ui-lines \
  -source-language zh_CN -target-language en_US "${sources[@]}" -ts "$ts" \
  2> >(grep -v -e 'Qualifying with unknown namespace/class' -e 'undeclared qualified class' >&2 || true)
