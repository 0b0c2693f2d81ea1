"""Checks the firmware image CRCs the application computes with zlib's CRC-32."""
import pathlib
import subprocess
import sys
import tempfile
import zlib

STAGING_BYTES = 0x3C000


def main() -> int:
    probe = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        lines = subprocess.run([probe, folder], check=True, capture_output=True, text=True).stdout.split("\n")
        lines = [line for line in lines if line]
        if len(lines) != 4:
            print(f"expected 4 probe lines, got {lines}")
            return 1
        for line in lines:
            path, offset, size, crc = line.split()
            plain = pathlib.Path(path).read_bytes()
            image = plain[int(offset):]
            if len(image) != int(size):
                print(f"{path}: image size {size}, plaintext says {len(image)}")
                failures += 1
            padded = image + b"\xff" * (STAGING_BYTES - len(image))
            expected = zlib.crc32(padded, 0xFFFFFFFF) ^ 0xFFFFFFFF
            if expected != int(crc):
                print(f"{path}: CRC {int(crc):#010x}, zlib gives {expected:#010x}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
