#!/usr/bin/env python3
"""Reads a hand BVH recording on its own and checks that the fingers bend, not twist.

Arguments: the BVH file and a CSV with one row per motion frame: the true middle-joint flexion
(degrees) of the index, middle, ring and little fingers. For each finger's middle joint
("Index2" and so on) in the frames where the truth bends it by more than 30 degrees, the local
rotation read from the BVH channels must turn about an axis across the bone (the child's
OFFSET), by about the true angle. Prints one line per finger; exits 1 when a check fails.
"""
import csv
import sys

import numpy as np

FINGERS = ["Index", "Middle", "Ring", "Pinky"]
BENT_DEG = 30.0
MAX_AXIS_ALONG_BONE = 0.1  # |cos| between the turn axis and the bone; measured at most 0.04
MAX_MEDIAN_ANGLE_ERROR_DEG = 12.0


def rotation(axis, deg):
    a = np.radians(deg)
    c, s = np.cos(a), np.sin(a)
    if axis == "X":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "Y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def read_bvh(path):
    words = open(path, encoding="ascii").read().split()
    names, channels, offsets, parents, stack = [], [], [], [], []
    i = 1  # after HIERARCHY
    pending_end = False
    while words[i] != "MOTION":
        w = words[i]
        if w in ("ROOT", "JOINT"):
            names.append(words[i + 1])
            parents.append(stack[-1] if stack else -1)
            channels.append([])
            offsets.append(np.zeros(3))
            stack.append(len(names) - 1)
            i += 2
        elif w == "End":
            pending_end = True
            i += 2
        elif w == "OFFSET":
            if not pending_end:
                offsets[stack[-1]] = np.array([float(v) for v in words[i + 1:i + 4]])
            i += 4
        elif w == "CHANNELS":
            n = int(words[i + 1])
            channels[stack[-1]] = words[i + 2:i + 2 + n]
            i += 2 + n
        elif w == "}":
            if pending_end:
                pending_end = False
            else:
                stack.pop()
            i += 1
        else:
            i += 1
    frames = int(words[i + 2])
    values = np.array([float(v) for v in words[i + 6:]]).reshape(frames, -1)
    return names, parents, channels, offsets, values


def main():
    names, parents, channels, offsets, values = read_bvh(sys.argv[1])
    with open(sys.argv[2], newline="") as f:
        truth = np.array([[float(v) for v in row] for row in csv.reader(f)])
    if len(truth) != len(values):
        print(f"frames: BVH {len(values)}, truth {len(truth)}")
        return 1
    starts = np.cumsum([0] + [len(c) for c in channels])
    failed = False
    for k, finger in enumerate(FINGERS):
        joint = names.index(finger + "2")
        child = names.index(finger + "3")
        bone = offsets[child] / np.linalg.norm(offsets[child])
        along, errors = [], []
        for frame, row in zip(values, truth):
            if row[k] < BENT_DEG:
                continue
            r = np.eye(3)
            for c, name in enumerate(channels[joint]):
                r = r @ rotation(name[0], frame[starts[joint] + c])
            angle = np.degrees(np.arccos(np.clip((np.trace(r) - 1) / 2, -1, 1)))
            axis = np.array([r[2, 1] - r[1, 2], r[0, 2] - r[2, 0], r[1, 0] - r[0, 1]])
            axis /= max(np.linalg.norm(axis), 1e-12)
            along.append(abs(axis @ bone))
            errors.append(abs(angle - row[k]))
        if not along:
            print(f"{finger}: never bent in the truth")
            failed = True
            continue
        worst_along, median_error = max(along), float(np.median(errors))
        ok = worst_along <= MAX_AXIS_ALONG_BONE and median_error <= MAX_MEDIAN_ANGLE_ERROR_DEG
        failed |= not ok
        print(f"{finger}: {len(along)} bent frames, axis along the bone at most {worst_along:.2f}, "
              f"median angle error {median_error:.1f} deg{'' if ok else ' FAIL'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
