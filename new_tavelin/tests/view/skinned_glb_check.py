#!/usr/bin/env python3
"""Reads the generated GLBs with nothing but the GLB layout and the glTF 2.0 rules:
chunks, accessor ranges inside the binary chunk, skins, weights and hand bone names."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

SIZES = {5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4}
FORMATS = {5121: "B", 5123: "H", 5125: "I", 5126: "f"}
COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}
BONES = ["Hand_Root"] + [f"{finger}_{joint}_Joint" for finger in ("Thumb", "Index", "Middle", "Ring", "Pinky")
                         for joint in ("MCP", "PIP", "DIP", "Tip")]
BONES[1] = "Thumb_Index_MCP_Joint"


def read_glb(path):
    data = open(path, "rb").read()
    magic, version, length = struct.unpack_from("<4sII", data, 0)
    assert magic == b"glTF" and version == 2 and length == len(data), path
    json_len, json_type = struct.unpack_from("<II", data, 12)
    assert json_type == 0x4E4F534A and json_len % 4 == 0
    doc = json.loads(data[20:20 + json_len])
    bin_len, bin_type = struct.unpack_from("<II", data, 20 + json_len)
    assert bin_type == 0x004E4942 and bin_len % 4 == 0
    binary = data[28 + json_len:28 + json_len + bin_len]
    assert len(binary) == bin_len and doc["buffers"][0]["byteLength"] <= bin_len
    return doc, binary


def accessor(doc, binary, index):
    acc = doc["accessors"][index]
    view = doc["bufferViews"][acc["bufferView"]]
    width = COMPONENTS[acc["type"]]
    elem = width * SIZES[acc["componentType"]]
    stride = view.get("byteStride", 0) or elem
    start = view.get("byteOffset", 0) + acc.get("byteOffset", 0)
    assert start + (acc["count"] - 1) * stride + elem <= view.get("byteOffset", 0) + view["byteLength"] <= len(binary)
    fmt = "<" + FORMATS[acc["componentType"]] * width
    return [struct.unpack_from(fmt, binary, start + i * stride) for i in range(acc["count"])]


def check(path, hand, prefix, suffix, byte_weights):
    doc, binary = read_glb(path)
    skin = doc["skins"][0]
    ibm = accessor(doc, binary, skin["inverseBindMatrices"])
    assert len(ibm) == len(skin["joints"])
    names = [doc["nodes"][j]["name"] for j in skin["joints"]]
    if hand:
        assert sorted(names) == sorted(prefix + b + suffix for b in BONES), names
    for node in doc["nodes"]:
        for key, size in (("translation", 3), ("rotation", 4), ("scale", 3)):
            assert len(node.get(key, [0] * size)) == size
        if "rotation" in node:
            assert abs(math.sqrt(sum(v * v for v in node["rotation"])) - 1) < 1e-5
    for prim in doc["meshes"][0]["primitives"]:
        attrs = prim["attributes"]
        n = doc["accessors"][attrs["POSITION"]]["count"]
        for name in ("NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"):
            assert doc["accessors"][attrs[name]]["count"] == n, name
        weights_type = doc["accessors"][attrs["WEIGHTS_0"]]["componentType"]
        assert weights_type == (5121 if byte_weights else 5126)
        for w in accessor(doc, binary, attrs["WEIGHTS_0"]):
            assert abs(sum(w) - (255 if byte_weights else 1)) < 1e-5, w
        for j in accessor(doc, binary, attrs["JOINTS_0"]):
            assert all(v < len(skin["joints"]) for v in j)
        assert all(i[0] < n for i in accessor(doc, binary, prim["indices"]))
        assert len(accessor(doc, binary, prim["indices"])) % 3 == 0
    return doc


def quat_matrix(q):
    x, y, z, w = q
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
            [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
            [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]


def world_transforms(doc):
    """Rotation and position of every node in the scene frame (no scales in these files)."""
    parent = {c: i for i, node in enumerate(doc["nodes"]) for c in node.get("children", [])}
    out = {}

    def place(i):
        if i in out:
            return out[i]
        node = doc["nodes"][i]
        r = quat_matrix(node.get("rotation", [0, 0, 0, 1]))
        t = node.get("translation", [0, 0, 0])
        if i in parent:
            pr, pt = place(parent[i])
            r = [[sum(pr[a][k] * r[k][b] for k in range(3)) for b in range(3)] for a in range(3)]
            t = [pt[a] + sum(pr[a][k] * t[k] for k in range(3)) for a in range(3)]
        out[i] = (r, t)
        return out[i]

    for i in range(len(doc["nodes"])):
        place(i)
    return out


def check_robot_rig(doc, binary):
    """Limb and finger bones point at their child along their own -Z; the inverse bind
    matrices undo the rest transforms; every vertex rides on one bone."""
    world = world_transforms(doc)
    index = {doc["nodes"][j]["name"].split(":")[-1]: j for j in doc["skins"][0]["joints"]}
    pairs = []
    for side in ("Left", "Right"):
        pairs += [(side + "Arm", side + "ForeArm"), (side + "ForeArm", side + "Hand"),
                  (side + "Hand", side + "HandMiddle1"), (side + "UpLeg", side + "Leg"), (side + "Leg", side + "Foot")]
        pairs += [(f"{side}Hand{f}{k}", f"{side}Hand{f}{k + 1}")
                  for f in ("Thumb", "Index", "Middle", "Ring", "Pinky") for k in (1, 2, 3)]
    for bone, child in pairs:
        r, t = world[index[bone]]
        c = world[index[child]][1]
        d = [c[a] - t[a] for a in range(3)]
        length = math.sqrt(sum(v * v for v in d))
        minus_z = [-r[a][2] for a in range(3)]
        assert sum(minus_z[a] * d[a] / length for a in range(3)) > 1 - 1e-6, (bone, child)
    ibm = accessor(doc, binary, doc["skins"][0]["inverseBindMatrices"])
    for m, j in zip(ibm, doc["skins"][0]["joints"]):
        r, t = world[j]
        # column-major inverse bind times the rest transform: the identity
        for a in range(3):
            for b in range(3):
                v = sum(m[a + 4 * k] * r[k][b] for k in range(3))
                assert abs(v - (1 if a == b else 0)) < 1e-5
            assert abs(sum(m[a + 4 * k] * t[k] for k in range(3)) + m[a + 12]) < 1e-3
    for w in accessor(doc, binary, doc["meshes"][0]["primitives"][0]["attributes"]["WEIGHTS_0"]):
        assert w[0] == 1.0 and w[1:] == (0.0, 0.0, 0.0)


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([probe, folder], check=True)
        doc = check(os.path.join(folder, "hand_cm.glb"), True, "pasted__", "_l", True)
        assert len(doc["meshes"][0]["primitives"]) == 3
        assert doc["images"][0]["mimeType"] == "image/png"
        check(os.path.join(folder, "hand_m.glb"), True, "pasted__", "_R", False)
        body = check(os.path.join(folder, "body.glb"), False, "", "", False)
        assert len(body["skins"][0]["joints"]) == 96
        assert body["nodes"][0]["name"] == "mixamorig:Hips"
        robot, robot_binary = read_glb(os.path.join(folder, "robot.glb"))
        check(os.path.join(folder, "robot.glb"), False, "", "", False)
        assert len(robot["skins"][0]["joints"]) == 65
        check_robot_rig(robot, robot_binary)
    print("generated GLBs read back independently")


if __name__ == "__main__":
    main()
