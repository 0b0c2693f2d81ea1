#!/usr/bin/env python3
"""Checks the English translation file: every entry finished, non-empty, free of Chinese and with
the placeholders of its source; and every text of the current sources present in the file (lupdate is run on the
sources into a temporary copy). Prints one offending source per line."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%(?:n|L?\d+)")
CHINESE = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")


def entries(path):
    for message in ET.parse(path).iter("message"):
        translation = message.find("translation")
        yield (message.findtext("source") or "", message.findtext("comment") or "",
               translation.text or "", translation.get("type"))


def label(source, comment):
    shown = source.replace("\n", "\\n")
    return f"{shown}  [{comment}]" if comment else shown


def problems_in(path):
    found = []
    for source, comment, text, kind in entries(path):
        if kind in ("unfinished", "vanished", "obsolete"):
            found.append(f"{kind}: {label(source, comment)}")
        elif not text.strip():
            found.append(f"empty: {label(source, comment)}")
        elif CHINESE.search(text):
            found.append(f"still Chinese: {label(source, comment)}  ->  {text}")
        elif sorted(PLACEHOLDER.findall(source)) != sorted(PLACEHOLDER.findall(text)):
            found.append(f"placeholders differ: {label(source, comment)}  ->  {text}")
    return found


def missing_from(committed, script):
    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, "fresh.ts")
        shutil.copyfile(committed, fresh)
        subprocess.run([script, fresh], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        known = {(s, c) for s, c, _, _ in entries(committed)}
        return [f"missing: {label(s, c)}" for s, c, _, _ in entries(fresh) if (s, c) not in known]


def main():
    committed, script = sys.argv[1], sys.argv[2]
    found = problems_in(committed) + missing_from(committed, script)
    if found:
        print(f"{len(found)} text(s) need work in {committed}")
        print("run scripts/update-translations.sh, translate these entries, and build again:")
        print("\n".join(found))
        return 1
    print(f"{sum(1 for _ in entries(committed))} entries, all translated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
