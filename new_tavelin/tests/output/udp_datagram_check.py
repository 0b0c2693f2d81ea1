"""Receives the probe's datagrams on 127.0.0.1 and decodes them with struct, field by field."""
import json
import socket
import struct
import subprocess
import sys
import zlib

probe = sys.argv[1]
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", 0))
rx.settimeout(5.0)
out = subprocess.run([probe, str(rx.getsockname()[1])], check=True, capture_output=True, text=True).stdout
want = json.loads(out)
got = [rx.recv(4096) for _ in range(5)]
failures = []


def check(what, a, b, tol=0.0):
    if isinstance(a, (list, tuple)):
        if len(a) != len(b) or any(abs(x - y) > tol for x, y in zip(a, b)):
            failures.append(f"{what}: {a!r} != {b!r}")
    elif a != b:
        failures.append(f"{what}: {a!r} != {b!r}")


def f32(values):
    return [struct.unpack("<f", struct.pack("<f", v))[0] for v in values]


def header(d, magic, version, joints, kind):
    m, ver, hand, count, k, counter, stamp, tag = struct.unpack_from("<4sBBBBIQ4s", d, 0)
    check(f"{magic} magic", m, magic.encode())
    check(f"{magic} version", ver, version)
    check(f"{magic} hand", hand, 1)
    check(f"{magic} count", count, joints)
    check(f"{magic} byte 7", k, kind)
    check(f"{magic} counter", counter, want["frame_counter"])
    check(f"{magic} stamp", stamp, 987654321012345)
    check(f"{magic} tag", tag, b"yzxw")


for d, version, record in ((got[0], 2, 32), (got[1], 3, 56)):
    check("MINF size", len(d), 24 + 6 * record + 24)
    header(d, "MINF", version, 0, 0)
    for c in range(6):
        at = 24 + record * c
        check(f"v{version} pos {c}", list(struct.unpack_from("<3f", d, at)), f32(want["channel_pos_mm"][3 * c:3 * c + 3]))
        check(f"v{version} quat {c}", list(struct.unpack_from("<4f", d, at + 12)), f32(want["channel_quat"][4 * c:4 * c + 4]))
        if version == 3:
            check(f"acc {c}", list(struct.unpack_from("<3f", d, at + 28)), f32(want["channel_acc"][3 * c:3 * c + 3]))
            check(f"gyro {c}", list(struct.unpack_from("<3f", d, at + 40)), f32(want["channel_gyro"][3 * c:3 * c + 3]))
        valid_at = at + record - 4
        check(f"v{version} valid {c}", list(d[valid_at:valid_at + 4]), [1, 0, 0, 0])
    tx = 24 + 6 * record
    check("tx block", list(struct.unpack_from("<6f", d, tx)), f32(want["source_acc"] + want["source_gyro"]))

check("SHNF 21 size", len(got[2]), 612)
header(got[2], "SHNF", 4, 21, 5)
check("wrist joints", list(struct.unpack_from("<147f", got[2], 24)), f32(want["wrist_joints"]))
check("SHNF 22 size", len(got[3]), 640)
header(got[3], "SHNF", 4, 22, 3)
check("forearm joints", list(struct.unpack_from("<154f", got[3], 24)), f32(want["forearm_joints"]))

b = got[4]
check("body size", len(b), 1860)
sync0, sync1, kind, length, stamp = struct.unpack_from("<BBHHQ", b, 0)
check("body sync", (sync0, sync1), (0xAA, 0x55))
check("body type/length", (kind, length), (7, 1850))
check("body time", stamp, 1765000000456 * 1000000)
check("joint 10", list(struct.unpack_from("<7f", b, 14 + 28 * 10)), f32([0.6, 0, 0, 1, 0, 0, 0]))
check("left controller", struct.unpack_from("<Bff", b, 1806), (2, 0.0, 0.0))
check("right controller", struct.unpack_from("<Bff", b, 1815), (0, 0.0, 0.75))
check("status", list(b[1824:1832]), [0, 0, 0, 0, 0, 0, 77, 0])
check("values 15/16", list(struct.unpack_from("<4f", b, 1832)), [-2.5, 0, 0, 0])
check("reserved", list(b[1848:1856]), [0] * 8)
(crc,) = struct.unpack_from("<I", b, 1856)
# zlib inverts before and after: starting from ~1 and inverting the result gives the plain register from 1.
check("crc from 1", crc, zlib.crc32(b[:1856], 0xFFFFFFFE) ^ 0xFFFFFFFF)
if crc == zlib.crc32(b[:1856]):
    failures.append("crc also matches the common CRC-32")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all datagrams decoded")
