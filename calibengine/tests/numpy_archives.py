"""Writes and checks capture archives with numpy, the reader the application's archives
are meant for.

  numpy_archives.py write DIR ZIP  -> the arrays of write_arrays() as DIR/stored.npz (np.savez),
                                      DIR/deflated.npz (np.savez_compressed), DIR/version3.npz (NPY
                                      format 3.0 members), DIR/zip64_deflated.npz and
                                      DIR/zip64_stored.npz (the .npy files packed by Info-ZIP's
                                      ZIP as `ZIP -fz` writes Zip64)
  numpy_archives.py take DIR N [KINDS] -> DIR/take.npz, a calibration take of N frames (axis map
                                      from DIR/axmap.json), its arrays in numpy's default types or
                                      as the variant KINDS of TAKE_KINDS; prints frame 0's
                                      coil_pos_mm and imu_gyro_dps
  numpy_archives.py session-seeds DIR -> the session fuzz target's seeds: a mode byte, then a
                                      take of 3 frames (axis map from DIR/axmap.json), one of them
                                      with the arrays of TAKE_KINDS["exact"]
  numpy_archives.py check FILE     -> exit 0 when FILE holds the arrays of write_arrays()
  numpy_archives.py shapes FILE    -> prints name, dtype and shape of every array
"""
import io
import os
import subprocess
import sys
import zipfile

import numpy as np


def write_arrays():
    return {
        "grid": np.arange(12, dtype="<f8").reshape(3, 4) * 0.5 - 1.0,
        "big_endian": np.array([1.25, -3.5e10, 7.0], dtype=">f8"),
        "text": np.array(b"runtime_rfu_mm_xyzw", dtype="|S256"),
        "counts": np.arange(5, dtype="<i8") * -7,
        "small": np.array([[1, -2], [3, 4]], dtype="<i4"),
        "flags": np.array([True, False, True]),
    }


def write(folder, zip_program):
    arrays = write_arrays()
    np.savez(folder + "/stored.npz", **arrays)
    np.savez_compressed(folder + "/deflated.npz", **arrays)
    # np.savez's own layout, with each member in NPY format 3.0 (2.0 with a UTF-8 header).
    with zipfile.ZipFile(folder + "/version3.npz", "w") as archive:
        for name, value in arrays.items():
            with archive.open(name + ".npy", "w") as member:
                np.lib.format.write_array(member, value, version=(3, 0))
    members = folder + "/members"
    os.makedirs(members, exist_ok=True)
    for name, value in arrays.items():
        np.save(members + "/" + name + ".npy", value)
    files = sorted(name + ".npy" for name in arrays)
    for name, level in (("zip64_deflated.npz", []), ("zip64_stored.npz", ["-0"])):
        archive = os.path.abspath(folder + "/" + name)
        # zip adds to an archive that exists.
        if os.path.exists(archive):
            os.remove(archive)
        subprocess.run([zip_program, "-q", "-fz", *level, archive, *files], cwd=members, check=True)


def take_arrays(folder, n):
    rng = np.random.default_rng(7)
    quat = rng.normal(size=(n, 5, 4))
    quat /= np.linalg.norm(quat, axis=2, keepdims=True)
    acc = np.zeros((n, 5, 3))
    acc[:, :, 2] = 1.0
    return dict(
        schema_version=np.array(2, dtype=np.int64),
        hand=np.array(b"Right", dtype="|S16"),
        obs_frame=np.array(b"runtime_rfu_mm_xyzw", dtype="|S32"),
        axmap_json=np.array(open(folder + "/axmap.json", "rb").read()),
        seq=np.arange(n, dtype=np.int64),
        monotonic_ns=np.arange(n, dtype=np.int64) * 8_333_333,
        phase_id=np.full(n, 4, dtype=np.int32),
        coil_pos_mm=rng.normal(scale=50.0, size=(n, 5, 3)),
        coil_quat_xyzw=quat,
        coil_valid=np.ones((n, 5), dtype=bool),
        imu_acc_g=acc,
        imu_gyro_dps=rng.normal(size=(n, 5, 3)),
        imu_valid=np.ones((n, 5), dtype=np.uint8),
        tx_ahrs_quat_xyzw=np.tile([0.0, 0.0, 0.0, 1.0], (n, 1)),
        tx_ahrs_valid=np.ones(n, dtype=bool),
        gesture=np.array(b"open", dtype="|S8"),
    )


# Takes whose arrays numpy stores in other types than its defaults: per variant, the type each
# changed array is stored as (its values rounded first for an integer type), and what is then
# added to an array's values.
TAKE_KINDS = {
    # Every value converts exactly to what its field needs.
    "exact": ({"monotonic_ns": "<f8", "seq": "<u8", "phase_id": "<f4", "coil_pos_mm": "<i8",
               "imu_gyro_dps": ">i8", "tx_ahrs_quat_xyzw": "<u8"}, {}),
    "fractional_time": ({"monotonic_ns": "<f8"}, {"monotonic_ns": 0.5}),
    "positions_past_2_53": ({"coil_pos_mm": "<i8"}, {"coil_pos_mm": 2 ** 53 + 1}),
    "complex_positions": ({"coil_pos_mm": "<c8"}, {}),
    "text_flags": ({"coil_valid": "|S1"}, {}),
}


def take_with_kinds(arrays, kinds):
    types, offsets = TAKE_KINDS[kinds]
    for name, dtype in types.items():
        value = arrays[name]
        if np.dtype(dtype).kind in "iu":
            value = np.rint(value).astype(np.int64)
        arrays[name] = (value + offsets.get(name, 0)).astype(dtype)
    return arrays


def take(folder, n, kinds=None):
    arrays = take_arrays(folder, int(n))
    if kinds is not None:
        arrays = take_with_kinds(arrays, kinds)
    np.savez_compressed(folder + "/take.npz", **arrays)
    # Frame 0's positions and rates for the C++ side to compare with, at full precision.
    with np.load(folder + "/take.npz") as written:
        first = np.concatenate([written["coil_pos_mm"][0].ravel(), written["imu_gyro_dps"][0].ravel()])
    print(" ".join(repr(float(v)) for v in first.real))


def session_seeds(folder):
    # Mode bits: 1 the embedded axis map, 2 stored members' CRC-32 made right, 4 and 8 the cut.
    for name, mode, save, kinds in (("deflated", 0, np.savez_compressed, None), ("stored", 2, np.savez, None),
                                    ("stored_embedded_axmap_cut", 2 | 1 | 4, np.savez, None),
                                    ("stored_other_kinds", 2, np.savez, "exact")):
        arrays = take_arrays(folder, 3)
        if kinds is not None:
            arrays = take_with_kinds(arrays, kinds)
        buffer = io.BytesIO()
        save(buffer, **arrays)
        with open(folder + "/" + name, "wb") as out:
            out.write(bytes([mode]) + buffer.getvalue())


def check(path):
    expected = write_arrays()
    with np.load(path) as archive:
        for name, value in expected.items():
            got = archive[name]
            if got.shape != value.shape or not np.array_equal(got.astype(value.dtype), value):
                print("mismatch in", name, got, value)
                return 1
    return 0


def shapes(path):
    with np.load(path) as archive:
        for name in sorted(archive.files):
            a = archive[name]
            print(name, a.dtype.str, tuple(a.shape))
    return 0


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "write":
        write(sys.argv[2], sys.argv[3])
    elif mode == "take":
        take(*sys.argv[2:5])
    elif mode == "session-seeds":
        session_seeds(sys.argv[2])
    elif mode == "check":
        sys.exit(check(sys.argv[2]))
    elif mode == "shapes":
        sys.exit(shapes(sys.argv[2]))
