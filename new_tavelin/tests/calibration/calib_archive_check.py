"""Reads a calibration capture archive with zipfile and numpy only and prints what it finds.

  calib_archive_check.py ARCHIVE

Checks the container itself (every member stored, CRC-32 right, no extra fields, comments,
times or descriptors, NPY 1.0 headers ending in a line feed with the data 16-byte aligned)
and prints one line per problem as "FAIL ...", exiting 1 when there is any. Then prints
  names NAME...                          members in file order
  array KEY DTYPE DIMS VALUE...           per member, in order; DIMS comma-separated ("-" for a
                                          scalar); text arrays as the hex of their bytes
"""
import sys
import zipfile

import numpy as np

path = sys.argv[1]
failures = []


def fail(text):
    failures.append(text)


with zipfile.ZipFile(path) as archive:
    infos = archive.infolist()
    bad = archive.testzip()
    if bad is not None:
        fail(f"crc mismatch in {bad}")
    if archive.comment:
        fail("archive comment")
    for info in infos:
        if info.compress_type != zipfile.ZIP_STORED:
            fail(f"{info.filename} not stored")
        if info.extra or info.comment:
            fail(f"{info.filename} extra field or comment")
        if info.flag_bits != 0:
            fail(f"{info.filename} flags {info.flag_bits}")
        if info.date_time != (1980, 0, 0, 0, 0, 0):
            fail(f"{info.filename} time {info.date_time}")
        raw = archive.read(info)
        if raw[:8] != b"\x93NUMPY\x01\x00":
            fail(f"{info.filename} not NPY 1.0")
            continue
        h = int.from_bytes(raw[8:10], "little")
        if (10 + h) % 16 != 0 or raw[10 + h - 1:10 + h] != b"\n":
            fail(f"{info.filename} header length {h}")
    names = [info.filename for info in infos]

if failures:
    print("\n".join("FAIL " + f for f in failures))
    sys.exit(1)

print("names", " ".join(names))
with np.load(path, allow_pickle=False) as arrays:
    for name in names:
        key = name[:-4]
        a = arrays[key]
        dims = ",".join(str(d) for d in a.shape) or "-"
        if a.dtype.kind == "S":
            values = [a.tobytes().hex()]
        else:
            values = [repr(v) for v in a.ravel().tolist()]
        print("array", key, a.dtype.str, dims, " ".join(values))
