#!/usr/bin/env python3
"""Sets keys of one section in the application's settings file (QSettings' INI layout) and keeps
every other setting in it: a setting "section/key" is the key of that section.

usage: write-settings.py SETTINGS_FILE SECTION < lines of key=value
"""
import configparser
import os
import sys


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path, section = sys.argv[1], sys.argv[2]
    # Keys keep their case; only "=" separates a key from its value, as in QSettings.
    config = configparser.RawConfigParser(delimiters=("=",))
    config.optionxform = str
    config.read(path, encoding="utf-8")
    if not config.has_section(section):
        config.add_section(section)
    for line in sys.stdin.read().splitlines():
        if not line:
            continue
        key, _, value = line.partition("=")
        config.set(section, key, value)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        config.write(out, space_around_delimiters=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
