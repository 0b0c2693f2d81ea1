#!/usr/bin/env python3
"""Sets keys of one section in the application's settings file (QSettings' INI format) and keeps
every other byte of it: the file is read the way QSettings reads it, only the values of the keys
set change (every line QSettings reads as such a key), a key the file lacks is added to its
section, and values are written in QSettings' own encoding, so QSettings reads them back as given.
A file where a lookup of a key would not find it in its section, or may find another spelling of
it, is refused. The new file replaces the old one only once it is complete; on any problem one
line names the file and the problem, and the file stays as it was.

usage: write-settings.py SETTINGS_FILE SECTION < lines of key=value
"""
import collections
import os
import re
import stat
import string
import sys
import tempfile

# Key characters QSettings writes as they are; any other it would escape.
PLAIN_KEY = re.compile(r"[A-Za-z0-9_.-]+")
BOM = b"\xef\xbb\xbf"
LF, CR, QUOTE, SEMICOLON, EQUALS, BACKSLASH = b"\n\r\";=\\"
LINE_BREAKS = (LF, CR)
SKIPPED_SPACE = b" \t\n\r"
TRIMMED_SPACE = b" \t\n\v\f\r"
NAMED_ESCAPES = {"\0": "\\0", "\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
                 "\t": "\\t", "\v": "\\v", '"': '\\"', "\\": "\\\\"}

# One logical line: `key` is the whole setting name it holds (None for a section header or a line
# without "="); `open_end` says that text appended to the file would become part of it.
Line = collections.namedtuple("Line", "start end equals section key open_end")


class Refusal(Exception):
    """Why the file is left as it was."""


def open_end_refusal(what_fails):
    return Refusal("its last line runs to the end of the file (a quotation mark not closed or a backslash at "
                   f"the end), so {what_fails}")


def read_line(data, pos):
    """The logical line from pos as QSettings reads it: a quoted part or an escaped line break
    continues it, ';' outside quotes ends it, and a line starting with ';' is a comment."""
    n = len(data)
    start = pos
    while start < n and data[start] in SKIPPED_SPACE:
        start += 1
    i = start
    equals = -1
    in_quotes = False
    escape_cut = False
    while i < n:
        ch = data[i]
        i += 1
        if ch == EQUALS:
            if not in_quotes and equals == -1:
                equals = i - 1
        elif ch in LINE_BREAKS:
            if i == start + 1:
                start += 1
            elif not in_quotes:
                i -= 1
                break
        elif ch == BACKSLASH:
            if i == n:
                escape_cut = True
            else:
                escaped = data[i]
                i += 1
                if i < n:
                    if {escaped, data[i]} == {LF, CR}:
                        i += 1
                elif escaped in LINE_BREAKS:
                    escape_cut = True  # a line break appended here would join the escaped one
        elif ch == QUOTE:
            in_quotes = not in_quotes
        elif ch == SEMICOLON:
            if i == start + 1:
                while i < n and data[i] not in LINE_BREAKS:
                    i += 1
                while i < n and data[i] in SKIPPED_SPACE:
                    i += 1
                start = i
            elif not in_quotes:
                i -= 1
                break
    return start, i, equals, i == n and (in_quotes or escape_cut)


def hex_number(text):
    """QString::toUShort(&ok, 16) of at most four characters: None where it fails."""
    text = text.split("\0")[0].strip(" \t\n\v\f\r")
    text = text[1:] if text.startswith("+") else text
    text = text[2:] if text[:2] in ("0x", "0X") else text
    return int(text, 16) if text and all(c in string.hexdigits for c in text) else None


def unescaped_key(raw):
    """A key or section name as QSettings reads it: '\\' is '/', %XX and %UXXXX are characters.
    Works on UTF-16 code units, as QSettings does."""
    units = raw.decode("utf-8").encode("utf-16-le")
    text = [chr(int.from_bytes(units[k:k + 2], "little")) for k in range(0, len(units), 2)]
    result = []
    i = 0
    while i < len(text):
        if text[i] == "\\":
            result.append("/")
            i += 1
            continue
        if text[i] != "%" or i == len(text) - 1:
            result.append(text[i])
            i += 1
            continue
        first, digits = (i + 2, 4) if text[i + 1] == "U" else (i + 1, 2)
        value = hex_number("".join(text[first:first + digits])) if first + digits <= len(text) else None
        if value is None:
            result.append("%")
            i += 1
        else:
            result.append(chr(value))
            i = first + digits
    return "".join(result)


def parse(data):
    """The file's logical lines, each with the section QSettings puts it in."""
    lines = []
    section = ""
    pos = len(BOM) if data.startswith(BOM) else 0
    while True:
        start, end, equals, open_end = read_line(data, pos)
        if end == start:
            return lines
        text = data[start:end]
        key = None
        if text.startswith(b"["):
            close = text.find(b"]")
            name = text[1:close if close > 0 else len(text)].strip(TRIMMED_SPACE)
            section = "" if name.lower() == b"general" else unescaped_key(name) + "/"
        elif equals >= 0:
            key = section + unescaped_key(data[start:equals].strip(TRIMMED_SPACE))
        lines.append(Line(start, end, equals, section, key, open_end))
        pos = end


def ini_string(value):
    """A string in QSettings' INI encoding (QSettingsPrivate::variantToString, then
    iniEscapedString): a leading '@' doubled, escapes, quotes where ',', ';', '=' or an outer
    space would change what is read."""
    if value.startswith("@"):
        value = "@" + value
    out = []
    needs_quotes = False
    escape_next_if_hex = False
    for ch in value:
        needs_quotes = needs_quotes or ch in ";,="
        if escape_next_if_hex and ch in string.hexdigits:
            out.append("\\x%x" % ord(ch))
            continue
        escape_next_if_hex = ch == "\0"
        if ch in NAMED_ESCAPES:
            out.append(NAMED_ESCAPES[ch])
        elif ord(ch) <= 0x1F:
            out.append("\\x%x" % ord(ch))
            escape_next_if_hex = True
        else:
            out.append(ch)
    text = "".join(out)
    if needs_quotes or text.startswith(" ") or text.endswith(" "):
        text = '"' + text + '"'
    return text.encode("utf-8")


def line_break(data, pos):
    """Where the text line that holds pos ends: at its line break, or at the end of the file."""
    while pos < len(data) and data[pos] not in LINE_BREAKS:
        pos += 1
    return pos


def next_line_start(data, line):
    """Where the text line that holds line's end ends: past its line break, a comment before it
    included; None when that text line runs to the end of the file."""
    i = line_break(data, line.end)
    if i == len(data):
        return None
    return i + (2 if data[i:i + 2] == b"\r\n" else 1)


def line_number(data, pos):
    """The number of the text line that holds pos; CR, LF and CRLF each end a line, as for QSettings."""
    before = data[:pos]
    return before.count(b"\n") + before.count(b"\r") - before.count(b"\r\n") + 1


def check_placement(data, lines, prefix, keys):
    """Refuses at the first line that would keep QSettings from reading the keys where they are set.
    A lookup parses only the last section that sorts at or before its key, never the general one: a
    section sorting between prefix and a key hides the key's own. A spelling of a key outside its
    section (in the general one, or with leading '/', of which each QSettings save takes one off,
    the last into the general section) may be parsed after the key's own section, and then wins."""
    for line in lines:
        if data[line.start:line.start + 1] == b"[":
            if any(prefix < line.section < key for key in keys):
                raise Refusal(f"line {line_number(data, line.start)} starts a section that hides "
                              f"[{prefix[:-1]}] from QSettings' lookups")
        elif line.key is not None and line.section != prefix and line.key.lstrip("/") in keys:
            raise Refusal(f"line {line_number(data, line.start)} holds {line.key.lstrip('/')} outside "
                          f"[{prefix[:-1]}], where QSettings may read it in place of the value set")


def set_values(data, section, settings):
    """data with settings (key -> value) set in section."""
    prefix = section + "/"
    lines = parse(data)
    check_placement(data, lines, prefix, {prefix + name for name in settings})
    # Every line QSettings reads as one of the keys takes the new value, whichever it would use.
    for line in reversed(lines):
        name = line.key[len(prefix):] if line.key is not None and line.key.startswith(prefix) else None
        if name in settings:
            end = line.end
            if line.open_end:
                # Its value swallows the rest of the file. Only its first text line is replaced, so
                # blank lines after it stay; lines of text after it would go with the old value.
                end = line_break(data, line.equals)
                if data[end:].strip(SKIPPED_SPACE):
                    raise open_end_refusal(f"its {name} cannot be replaced without the lines after it")
            data = data[:line.equals + 1] + ini_string(settings[name]) + data[end:]
    lines = parse(data)
    present = {line.key for line in lines}
    eol = b"\r\n" if b"\r\n" in data else b"\n"
    added = b"".join(key.encode() + b"=" + ini_string(value) + eol
                     for key, value in settings.items() if prefix + key not in present)
    if not added:
        return data
    in_section = [line for line in lines if line.section == prefix]
    at = next_line_start(data, in_section[-1]) if in_section else None
    lead = b""
    if at is None:
        if lines and lines[-1].open_end:
            raise open_end_refusal("nothing can be added after it")
        body = data[len(BOM):] if data.startswith(BOM) else data
        if body and (data[-1] not in LINE_BREAKS or (lines and lines[-1].end == len(data))):
            lead = eol
        if not in_section:
            # A new section, after a blank line as QSettings writes them.
            lead += eol if body.strip(SKIPPED_SPACE) else b""
            added = b"[" + section.encode() + b"]" + eol + added
        at = len(data)
    return data[:at] + lead + added + data[at:]


def read_settings(raw):
    """The key=value lines given, in order; a key given twice takes its last value."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise Refusal("the values given are not UTF-8 text") from None
    settings = {}
    for number, line in enumerate(text.split("\n"), 1):
        if not line:
            continue
        key, equals, value = line.partition("=")
        if not equals or not PLAIN_KEY.fullmatch(key):
            raise Refusal(f"input line {number} is not key=value with a key of letters, digits, '_', '.', '-'")
        settings[key] = value
    return settings


def read_file(path):
    """The file's bytes and mode; no bytes and no mode for a file not there yet."""
    try:
        # Not blocking: a FIFO in its place would wait for a writer forever. open() owns the
        # descriptor its opener gives, so it closes it on every path, a folder's error included.
        with open(path, "rb", opener=lambda name, flags: os.open(name, flags | os.O_NONBLOCK)) as file:
            info = os.fstat(file.fileno())
            if not stat.S_ISREG(info.st_mode):
                raise Refusal("it is not a regular file")
            data = file.read()
            mode = stat.S_IMODE(info.st_mode)
    except FileNotFoundError:
        return b"", None
    except OSError as error:
        raise Refusal(f"cannot read it ({error.strerror})") from None
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Refusal(f"it is not UTF-8 text (byte offset {error.start})") from None
    return data, mode


def replace_file(path, data, mode):
    """A temporary file in the same folder, written and synced, renamed over path: an interruption
    or a full disk leaves the old file whole. A new file gets the mode QSettings would give it."""
    folder = os.path.dirname(path)
    try:
        os.makedirs(folder, exist_ok=True)
        handle, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    except OSError as error:
        raise Refusal(f"cannot write it ({error.strerror})") from None
    if mode is None:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
            file.flush()
            os.fchmod(file.fileno(), mode)
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException as error:
        os.unlink(temporary)
        if isinstance(error, OSError):
            raise Refusal(f"cannot write it ({error.strerror})") from None
        raise


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path, section = sys.argv[1], sys.argv[2]
    try:
        if not PLAIN_KEY.fullmatch(section) or section.lower() == "general":
            raise Refusal(f"the section name {section!r} is not of letters, digits, '_', '.', '-' or is "
                          "QSettings' general section")
        settings = read_settings(sys.stdin.buffer.read())
        # A link to the settings file stays a link; its target is replaced.
        target = os.path.realpath(path)
        data, mode = read_file(target)
        new_data = set_values(data, section, settings)
        if new_data != data:
            replace_file(target, new_data, mode)
    except Refusal as refusal:
        print(f"{path}: {refusal}; the file is left as it was", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
