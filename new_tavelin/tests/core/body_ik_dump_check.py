#!/usr/bin/env python3
"""Reads a "BIK1" body-IK dump with numpy from its published layout and prints what the test checks.

Output, one item per line:
  header <magic> <six int32 fields>
  size <bytes> records <count> tail <bytes after the last whole record>
  rec <i> <time ms> <left flag> <right flag> <padding all zero 0/1> <left all zero 0/1>
      <table[20][0..9]> <right[16] 7 floats> <right[15] 7 floats> <pos[9] 3> <rot[9] 4>
"""
import sys

import numpy as np

HEADER = np.dtype([("magic", "S4"), ("fields", "<i4", (6,))])
RECORD = np.dtype([
    ("time_ms", "<i8"),
    ("left_valid", "u1"),
    ("right_valid", "u1"),
    ("pad", "u1", (6,)),
    ("table", "<f4", (30, 10)),
    ("left", "<f4", (22, 7)),
    ("right", "<f4", (22, 7)),
    ("positions", "<f4", (64, 3)),
    ("rotations", "<f4", (64, 4)),
])
assert HEADER.itemsize == 28 and RECORD.itemsize == 4240
assert [RECORD.fields[n][1] for n in ("time_ms", "left_valid", "right_valid", "table", "left", "right",
                                      "positions", "rotations")] == [0, 8, 9, 16, 1216, 1832, 2448, 3216]


def floats(values):
    return " ".join(repr(float(v)) for v in np.asarray(values).ravel())


def main(path):
    data = open(path, "rb").read()
    header = np.frombuffer(data[:28], HEADER)[0]
    print("header", header["magic"].decode("ascii"), " ".join(str(int(v)) for v in header["fields"]))
    count = (len(data) - 28) // RECORD.itemsize
    print("size", len(data), "records", count, "tail", len(data) - 28 - count * RECORD.itemsize)
    records = np.frombuffer(data[28:28 + count * RECORD.itemsize], RECORD)
    for i, r in enumerate(records):
        print("rec", i, int(r["time_ms"]), int(r["left_valid"]), int(r["right_valid"]),
              int(not r["pad"].any()), int(not r["left"].any()),
              floats(r["table"][20]), floats(r["right"][16]), floats(r["right"][15]),
              floats(r["positions"][9]), floats(r["rotations"][9]))


if __name__ == "__main__":
    main(sys.argv[1])
