#!/usr/bin/env python3
"""Checks the English translation file: every entry finished, non-empty, free of Chinese and with
the placeholders of its source; every text of the current sources present in the file (lupdate is
run on the sources into a temporary copy); and no Chinese string literal in the sources that lupdate
cannot see (one handed to a function other than Tavelin::tr or QT_TRANSLATE_NOOP). Folders given
after the application's are libraries whose Chinese user texts the application shows: each of
their Chinese literals must be an entry of the file too. Prints one offending source per line."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%(?:n|L?\d+)")
CHINESE = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
# A Chinese comma joins clauses of one sentence (a list takes "、"): a capitalised word after the
# English comma starts a sentence inside one. Acronyms are left alone.
CAPITAL_AFTER_COMMA = re.compile(r",\s+[A-Z][a-z]")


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
        elif "，" in source and CAPITAL_AFTER_COMMA.search(text):
            found.append(f"capital after a comma: {label(source, comment)}  ->  {text}")
    return found


def missing_from(committed, script):
    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, "fresh.ts")
        shutil.copyfile(committed, fresh)
        subprocess.run([script, fresh], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        known = {(s, c) for s, c, _, _ in entries(committed)}
        return [f"missing: {label(s, c)}" for s, c, _, _ in entries(fresh) if (s, c) not in known]


# Chinese literals that are not texts: glyphs measured for a width, the language's own name in the
# language box, a file name.
NOT_TEXTS = {"模", "轨", "中文", "web/写实手_新/SK_hand10_2_%1.glb"}
LITERALS = re.compile(r'"((?:[^"\\\n]|\\.)*)"(\s*"((?:[^"\\\n]|\\.)*)")*')
PIECE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def unescape(literal):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), literal)


def unseen_literals(root, known, kind="not seen by lupdate"):
    """Chinese literals of the sources under root (tests left out) that are no entry of known."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if os.path.join(folder, d) != os.path.join(root, "tests"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                code = f.read()
            # Comments go, keeping line numbers; a quote inside a comment opens no literal.
            code = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), code)
            for match in LITERALS.finditer(code):
                text = "".join(unescape(p) for p in PIECE.findall(match.group(0)))
                if CHINESE.search(text) and text not in known and text not in NOT_TEXTS:
                    line = code.count("\n", 0, match.start()) + 1
                    shown = text.replace("\n", "\\n")
                    found.append(f"{kind}: {os.path.relpath(path, root)}:{line}: {shown}")
    return found


def main():
    committed, script, root, libraries = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    known = {s for s, _, _, _ in entries(committed)}
    found = problems_in(committed) + missing_from(committed, script) + unseen_literals(root, known)
    for library in libraries:
        found += unseen_literals(library, known, "library text not translated")
    if found:
        print(f"{len(found)} text(s) need work in {committed}")
        print("write a text lupdate does not see as Tavelin::tr(\"...\") (or mark it with QT_TRANSLATE_NOOP),")
        print("list a library's user text in the application's table of that library's texts,")
        print("run scripts/update-translations.sh, translate these entries, and build again:")
        print("\n".join(found))
        return 1
    print(f"{sum(1 for _ in entries(committed))} entries, all translated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
