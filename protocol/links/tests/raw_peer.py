"""A peer that speaks raw bytes to the application's input-method socket, for what must neither
crash nor hang the server. Prints each frame it gets back as JSON text, then "eof"."""
import socket
import struct
import sys

path, case = sys.argv[1], sys.argv[2]
peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
peer.connect(path)
peer.settimeout(30)

if case == "unknown-kind":
    peer.sendall(struct.pack(">I", 5) + b"\x07junk")
elif case == "text-before-hello":
    hello = b'\x00{"hello":{"_0":{"kind":"inputMethod","maximumVersion":3,"minimumVersion":1,"name":"raw"}}}'
    peer.sendall(b"GET / HTTP/1.1\r\n\r\n" + struct.pack(">I", len(hello)) + hello)
elif case == "oversized":
    peer.sendall(struct.pack(">I", 1048577) + b"\x00" * 64)
elif case == "half-frame":
    peer.sendall(struct.pack(">I", 100) + b"\x00" * 10)
    peer.close()
    print("eof")
    sys.exit(0)
else:
    sys.exit("unknown case " + case)

pending = b""
while True:
    try:
        data = peer.recv(65536)
    except (ConnectionResetError, socket.timeout):
        data = b""
    if not data:
        break
    pending += data
    while len(pending) >= 4:
        (length,) = struct.unpack(">I", pending[:4])
        if len(pending) < 4 + length:
            break
        body, pending = pending[4 : 4 + length], pending[4 + length :]
        print(body[1:].decode("utf-8"))
print("eof")
