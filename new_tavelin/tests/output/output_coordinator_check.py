"""Receives the coordinator probe's datagrams on 127.0.0.1 and checks their order, headers
and the paired left joints with struct, independently of the sender's code."""
import json
import math
import socket
import struct
import subprocess
import sys

probe = sys.argv[1]
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", 0))
rx.settimeout(5.0)
want = json.loads(subprocess.run([probe, str(rx.getsockname()[1])], check=True, capture_output=True,
                                 text=True).stdout)
got = [rx.recv(4096) for _ in range(5)]
rx.settimeout(0.2)
try:
    extra = rx.recv(4096)
    failures = [f"unexpected sixth datagram of {len(extra)} bytes"]
except socket.timeout:
    failures = []


def check(what, a, b):
    if a != b:
        failures.append(f"{what}: {a!r} != {b!r}")


def header(d):
    magic, version, hand, count, kind, counter, stamp, tag = struct.unpack_from("<4sBBBBIQ4s", d, 0)
    return magic, version, hand, count, kind, counter, stamp, tag


n_us, o_us = want["left_us"]
p_us = want["right_us"]
# Per frame, routes go in index order: the pairing route sends nothing for a left frame and the
# left-then-right pair for the right frame; "MINF" version 3 follows every frame.
expected = [
    (384, b"MINF", 3, 1, 0, 0, 10, n_us * 1000),
    (384, b"MINF", 3, 1, 0, 0, 11, o_us * 1000),
    (640, b"SHNF", 4, 1, 22, 3, 11, p_us * 1000),
    (640, b"SHNF", 4, 2, 22, 3, 50, p_us * 1000),
    (384, b"MINF", 3, 2, 0, 0, 50, p_us * 1000),
]
for i, (size, magic, version, hand, count, kind, counter, stamp) in enumerate(expected):
    d = got[i]
    check(f"datagram {i} size", len(d), size)
    check(f"datagram {i} header", header(d), (magic, version, hand, count, kind, counter, stamp, b"yzxw"))

left = struct.unpack_from("<154f", got[2], 24)
right = struct.unpack_from("<154f", got[3], 24)
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
check("right joints", list(right), [f32(v) for v in want["right"]])
a, b = want["left1"], want["left2"]
moved = 0
for j in range(22):
    for k in range(3):
        at = 7 * j + k
        mid = 0.5 * (a[at] + b[at])
        if abs(left[at] - mid) > 1e-6:
            failures.append(f"left joint {j} axis {k}: {left[at]} is not the midpoint {mid}")
        moved += abs(a[at] - b[at]) > 1e-4
    q = left[7 * j + 3:7 * j + 7]
    if abs(math.sqrt(sum(c * c for c in q)) - 1.0) > 1e-5:
        failures.append(f"left joint {j}: quaternion length {q}")
if moved == 0:
    failures.append("fixture: the two left frames do not differ, so blending is not shown")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("coordinator datagrams decoded: 5")
