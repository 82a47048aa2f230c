"""Static files cost the same memory whatever their size: clients that ask for a large file and
never read it must not make the service hold copies of it."""
import hashlib
import os
import re
import select
import socket
import time

import pytest

from test_server import read_replies

BIG_SIZE = 40 * 1024 * 1024
CLIENTS = 30


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def head_of(data):
    return data.partition(b"\r\n\r\n")[0].decode()


def header(head, name):
    match = re.search(rf"\r\n{name}: ([^\r]*)", head)
    return match.group(1) if match else None


class PrefixedSocket:
    """A socket whose first bytes were already read."""

    def __init__(self, sock, prefix):
        self.sock, self.prefix = sock, prefix

    def settimeout(self, timeout):
        self.sock.settimeout(timeout)

    def recv(self, size):
        if self.prefix:
            data, self.prefix = self.prefix, b""
            return data
        return self.sock.recv(size)


@pytest.fixture
def big(launch):
    service = launch(static={"style.css": "body{}"})
    data = os.urandom(BIG_SIZE)
    (service.workdir / "static" / "big.bin").write_bytes(data)
    return service, data


def test_clients_that_never_read_a_large_file_cost_no_copies_of_it(big):
    service, data = big
    before = rss_kib(service.proc.pid)
    stuck = []
    try:
        for _ in range(CLIENTS):
            sock = socket.create_connection(("127.0.0.1", service.port), timeout=5)
            sock.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            stuck.append(sock)
        # Each reply has begun (its first bytes wait in the client's receive buffer, unread),
        # so each request has been handled as far as a client that does not read lets it.
        waiting = list(stuck)
        deadline = time.monotonic() + 30
        while waiting and time.monotonic() < deadline:
            readable, _, _ = select.select(waiting, [], [], 1)
            waiting = [s for s in waiting if s not in readable]
        assert not waiting, f"{len(waiting)} clients got no reply"
        time.sleep(0.5)
        growth_mib = (rss_kib(service.proc.pid) - before) / 1024
        assert growth_mib < 100, f"RSS grew by {growth_mib:.0f} MiB for {CLIENTS} clients"

        # Meanwhile a client that reads gets the whole file, byte for byte.
        with socket.create_connection(("127.0.0.1", service.port), timeout=30) as sock:
            sock.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            head, body = read_replies(sock, 1, timeout=30)[0]
            assert head.startswith("HTTP/1.1 200 OK\r\n")
            assert header(head, "Content-Length") == str(BIG_SIZE)
            assert header(head, "Content-Type") == "application/octet-stream"
            assert header(head, "Accept-Ranges") == "bytes"
            assert header(head, "Last-Modified") is not None
            assert hashlib.sha256(body).digest() == hashlib.sha256(data).digest()
        growth_mib = (rss_kib(service.proc.pid) - before) / 1024
        assert growth_mib < 100, f"RSS grew by {growth_mib:.0f} MiB"
    finally:
        for sock in stuck:
            sock.close()


def test_head_and_a_one_byte_range_of_a_large_file(big):
    service, data = big
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as sock:
        sock.sendall(b"HEAD /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                     b"GET /static/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=12345678-12345678\r\n\r\n"
                     b"GET /static/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=-3\r\n\r\n")
        received = b""
        while b"\r\n\r\n" not in received:
            received += sock.recv(65536)
        head, _, rest = received.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 OK\r\n")
        assert header(head.decode(), "Content-Length") == str(BIG_SIZE)
        # No body follows the HEAD reply: the next bytes are the next reply.
        while len(rest) < 9:
            rest += sock.recv(65536)
        assert rest.startswith(b"HTTP/1.1 206 ")
        (one_head, one), (tail_head, tail) = read_replies(PrefixedSocket(sock, rest), 2)
    assert one_head.startswith("HTTP/1.1 206 Partial Content\r\n")
    assert header(one_head, "Content-Range") == f"bytes 12345678-12345678/{BIG_SIZE}"
    assert header(one_head, "Content-Length") == "1"
    assert one == data[12345678:12345679]
    assert header(tail_head, "Content-Range") == f"bytes {BIG_SIZE - 3}-{BIG_SIZE - 1}/{BIG_SIZE}"
    assert tail == data[-3:]


def test_a_file_truncated_while_it_is_sent_closes_the_connection(big):
    service, data = big
    path = service.workdir / "static" / "big.bin"
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as sock:
        sock.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        received = sock.recv(65536)
        while b"\r\n\r\n" not in received:
            received += sock.recv(65536)
        assert header(head_of(received), "Content-Length") == str(BIG_SIZE)
        os.truncate(path, 1024 * 1024)
        # The promised length can no longer be sent: the connection ends early instead of
        # hanging or running into what the client sends next.
        sock.sendall(b"GET /static/style.css HTTP/1.1\r\nHost: x\r\n\r\n")
        while chunk := sock.recv(1 << 20):
            received += chunk
    body = received.partition(b"\r\n\r\n")[2]
    assert len(body) < BIG_SIZE
    # What is still in the file arrives intact. Bytes past the new end that were already queued
    # may arrive as the file reads now (zeros): the socket sends from the file's own pages.
    kept = min(len(body), 1024 * 1024)
    assert body[:kept] == data[:kept]
    # The next request sees the file as it is now.
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as sock:
        sock.sendall(b"GET /static/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        head, body = read_replies(sock, 1)[0]
        assert header(head, "Content-Length") == str(1024 * 1024)
        assert body == data[:1024 * 1024]
