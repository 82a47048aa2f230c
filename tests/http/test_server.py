"""The HTTP server itself: keep-alive, pipelining, request bodies, and requests it refuses."""
import re
import socket
import time

import pytest
import requests


def read_replies(sock, count, timeout=5):
    """Reads count replies (each with a Content-Length) from sock; returns [(head, body)]."""
    sock.settimeout(timeout)
    data = b""
    replies = []
    while len(replies) < count:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                raise AssertionError(f"connection closed after {len(replies)} replies: {data!r}")
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        match = re.search(rb"\r\nContent-Length: (\d+)", head)
        length = int(match.group(1)) if match else 0
        while len(rest) < length:
            rest += sock.recv(65536)
        replies.append((head.decode(), rest[:length]))
        data = rest[length:]
    return replies


def test_every_reply_carries_date_and_content_length(service):
    for path in ["/", "/nothing", "/static/style.css", "/success/"]:
        reply = requests.get(service.base + path, allow_redirects=False)
        assert "Date" in reply.headers, path
        assert "Content-Length" in reply.headers, path


def test_keep_alive_and_pipelined_requests(service):
    with socket.create_connection(("127.0.0.1", service.port)) as sock:
        request = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
        sock.sendall(request + b"GET /quillon HTTP/1.1\r\nHost: x\r\n\r\n" + request)
        replies = read_replies(sock, 3)
        assert [body for _, body in replies] == [
            b"<p>page index.html</p>", b"<p>page quillon.html</p>", b"<p>page index.html</p>"]
        # The connection stays open for more.
        sock.sendall(request)
        assert read_replies(sock, 1)[0][1] == b"<p>page index.html</p>"


def test_a_request_split_into_single_bytes(service):
    with socket.create_connection(("127.0.0.1", service.port)) as sock:
        for byte in b"GET /quillon HTTP/1.1\r\nHost: x\r\n\r\n":
            sock.send(bytes([byte]))
        assert read_replies(sock, 1)[0][1] == b"<p>page quillon.html</p>"


def test_http10_closes_unless_asked_to_keep_alive(service):
    reply = service.raw(b"GET / HTTP/1.0\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 200 ")
    assert reply.endswith(b"<p>page index.html</p>")
    with socket.create_connection(("127.0.0.1", service.port)) as sock:
        sock.sendall(b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        head, _ = read_replies(sock, 1)[0]
        assert "Connection: keep-alive" in head


def test_chunked_body_and_expect_continue(service):
    with socket.create_connection(("127.0.0.1", service.port)) as sock:
        sock.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"5\r\nhello\r\n0\r\n\r\n")
        head, body = read_replies(sock, 1)[0]
        assert head.startswith("HTTP/1.1 404 ") and body == b"404 page not found"

        sock.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                     b"Expect: 100-continue\r\n\r\n")
        sock.settimeout(5)
        interim = sock.recv(65536)
        assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
        sock.sendall(b"hello")
        head, body = read_replies(sock, 1)[0]
        assert head.startswith("HTTP/1.1 404 ")


@pytest.mark.parametrize("request_bytes,status", [
    (b"NONSENSE\r\n\r\n", 400),
    (b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400),          # malformed escape
    (b"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 70000 + b"\r\n\r\n", 431),
])
def test_unreadable_requests_are_refused_and_closed(service, request_bytes, status):
    reply = service.raw(request_bytes)
    assert reply.startswith(f"HTTP/1.1 {status} ".encode()), reply[:200]
    assert b"Connection: close" in reply
    # The service goes on serving.
    assert requests.get(service.base + "/").status_code == 200


def test_an_oversized_body_is_refused_before_it_is_sent(service):
    with socket.create_connection(("127.0.0.1", service.port)) as sock:
        sock.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n")
        sock.settimeout(5)
        reply = sock.recv(65536)
        assert reply.startswith(b"HTTP/1.1 413 ")


def test_a_slow_client_does_not_hold_up_others(service):
    with socket.create_connection(("127.0.0.1", service.port)) as slow:
        slow.sendall(b"GET / HTTP/1.1\r\nHo")
        start = time.monotonic()
        assert requests.get(service.base + "/quillon").status_code == 200
        assert time.monotonic() - start < 2
