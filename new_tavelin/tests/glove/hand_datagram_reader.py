"""Reads hand datagrams on 127.0.0.1 as a receiving program would, with nothing of the sender's
code: prints the port it listens on, then for each of the first N datagrams its magic, its hand
byte and its frame counter, one line each."""
import socket
import struct
import sys

count = int(sys.argv[1])
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", 0))
rx.settimeout(10.0)
print(rx.getsockname()[1], flush=True)
for _ in range(count):
    try:
        datagram = rx.recv(65536)
    except socket.timeout:
        sys.exit("timed out")
    magic, _version, hand, _joints, _kind, counter = struct.unpack_from("<4sBBBBI", datagram, 0)
    print(magic.decode("ascii"), hand, counter, flush=True)
