"""A loopback TCP peer for the TCP stream's tests: prints its IPv4 port, then for each connection
reads until the client's end of stream, answers "got:" and what it read, and closes."""
import socket
import sys

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    received = b""
    while True:
        chunk = connection.recv(4096)
        if not chunk:
            break
        received += chunk
    connection.sendall(b"got:" + received)
    connection.close()
    if received == b"quit":
        sys.exit(0)
