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
    print("generated GLBs read back independently")


if __name__ == "__main__":
    main()
