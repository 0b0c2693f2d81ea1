#!/usr/bin/env python3
"""Reads a BVH file the way motion-capture tools do: the joint hierarchy and its channels,
then "Frames:", "Frame Time:" and that many motion lines of one number per channel.
Prints the frame count; exits 1 with the reason when the file does not read."""
import math
import sys


def read_bvh(path):
    with open(path, "r", encoding="utf-8") as f:
        lines = f.read().split("\n")
    if not lines or lines[0].strip() != "HIERARCHY":
        raise ValueError("no HIERARCHY line")
    channels = 0
    depth = 0
    joints = 0
    at = 1
    while at < len(lines):
        words = lines[at].split()
        at += 1
        if not words:
            continue
        if words[0] in ("ROOT", "JOINT"):
            joints += 1
        elif words[0] == "CHANNELS":
            channels += int(words[1])
            if len(words) != 2 + int(words[1]):
                raise ValueError("channel names do not match their count")
        elif words[0] == "{":
            depth += 1
        elif words[0] == "}":
            depth -= 1
        elif words[0] == "MOTION":
            break
    if depth != 0 or joints == 0:
        raise ValueError("unbalanced hierarchy")
    frames_words = lines[at].split()
    if frames_words[:1] != ["Frames:"] or len(frames_words) != 2:
        raise ValueError("bad Frames line: %r" % lines[at])
    frames = int(frames_words[1])
    time_words = lines[at + 1].split()
    if time_words[:2] != ["Frame", "Time:"] or float(time_words[2]) <= 0:
        raise ValueError("bad Frame Time line")
    motion = lines[at + 2:]
    if len(motion) < frames:
        raise ValueError("%d frames announced, %d lines" % (frames, len(motion)))
    for k in range(frames):
        values = [float(v) for v in motion[k].split()]
        if len(values) != channels or not all(math.isfinite(v) for v in values):
            raise ValueError("motion line %d has %d values for %d channels" % (k, len(values), channels))
    return frames


if __name__ == "__main__":
    try:
        print(read_bvh(sys.argv[1]))
    except (OSError, ValueError, IndexError) as e:
        print("unreadable BVH: %s" % e)
        sys.exit(1)
