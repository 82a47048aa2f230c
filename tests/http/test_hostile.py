"""Malformed and hostile requests: the answer each gets, and whether its connection survives."""
import socket
import threading
import time

import pytest

from test_server import read_replies

FOLLOW = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
CLOSED = "closed"
USABLE = "usable"


def post(headers, body=b""):
    return b"POST /nothing HTTP/1.1\r\nHost: x\r\n" + headers + b"\r\n" + body


CASES = [
    # request line without a version
    ("no-version", b"GET /\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # a method with a character outside the token set
    ("bad-method-char", b"G@T / HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # a version this server does not speak
    ("http-2.0", b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # binary garbage instead of a request line
    ("garbage", b"\x00\xff\x10garbage\r\n\r\n", "400 Bad Request", CLOSED),
    # methods are case-sensitive: `get` is a valid but unknown method
    ("lower-case-method", b"get / HTTP/1.1\r\nHost: x\r\n\r\n", "404 Not Found", USABLE),
    # percent escape with non-hex digits
    ("escape-%zz", b"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # lone percent sign at the end of the path
    ("escape-%", b"GET /% HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # truncated percent escape
    ("escape-%4", b"GET /%4 HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # an escaped NUL decodes to a path no route has
    ("escape-%00", b"GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n", "404 Not Found", USABLE),
    # both framings at once: a smuggling vector
    ("chunked-and-length", post(b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"0\r\n\r\n"),
     "400 Bad Request", CLOSED),
    # two different lengths
    ("two-lengths", post(b"Content-Length: 1\r\nContent-Length: 2\r\n", b"ab"),
     "400 Bad Request", CLOSED),
    # the same length repeated is one length
    ("same-length-twice", post(b"Content-Length: 2\r\nContent-Length: 2\r\n", b"ab"),
     "404 Not Found", USABLE),
    # negative length
    ("negative-length", post(b"Content-Length: -1\r\n"), "400 Bad Request", CLOSED),
    # non-numeric length
    ("non-numeric-length", post(b"Content-Length: abc\r\n"), "400 Bad Request", CLOSED),
    # signed length
    ("plus-length", post(b"Content-Length: +1\r\n", b"a"), "400 Bad Request", CLOSED),
    # a coding other than chunked leaves the body length unknown
    ("transfer-encoding-gzip", post(b"Transfer-Encoding: gzip\r\n"), "501 Not Implemented", CLOSED),
    # chunked not the final coding
    ("chunked-then-gzip", post(b"Transfer-Encoding: chunked, gzip\r\n"),
     "501 Not Implemented", CLOSED),
    # a coding stacked on chunked across two fields
    ("gzip-field-then-chunked", post(b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                                     b"0\r\n\r\n"), "501 Not Implemented", CLOSED),
    # the coding name is case-insensitive
    ("chunked-capitalised", post(b"Transfer-Encoding: Chunked\r\n", b"0\r\n\r\n"),
     "404 Not Found", USABLE),
    # a chunk size that is not hex
    ("bad-chunk-size", post(b"Transfer-Encoding: chunked\r\n", b"zz\r\n"), "400 Bad Request", CLOSED),
    # obsolete line folding is joined into the field value
    ("obs-fold", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", "200 OK", USABLE),
    # bare LF line endings are refused
    ("bare-lf", b"GET / HTTP/1.1\nHost: x\n\n", "400 Bad Request", CLOSED),
    # NUL inside a header value
    ("nul-in-header", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x00b\r\n\r\n", "400 Bad Request", CLOSED),
    # bare CR inside a header value
    ("cr-in-header", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", "400 Bad Request", CLOSED),
    # bare LF inside a header value
    ("lf-in-header", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\nb\r\n\r\n", "400 Bad Request", CLOSED),
    # space between field name and colon
    ("space-before-colon", b"GET / HTTP/1.1\r\nHost : x\r\n\r\n", "400 Bad Request", CLOSED),
    # NUL inside the path
    ("nul-in-path", b"GET /a\x00b HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # CR inside the path
    ("cr-in-path", b"GET /a\rb HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # LF inside the path
    ("lf-in-path", b"GET /a\nb HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request", CLOSED),
    # 2000 small headers, well under the header byte limit, are accepted
    ("2000-headers", b"GET / HTTP/1.1\r\nHost: x\r\n"
     + b"".join(b"X-%d: v\r\n" % i for i in range(2000)) + b"\r\n", "200 OK", USABLE),
    # header block over 64 KiB
    ("oversized-headers", b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 70000 + b"\r\n\r\n",
     "431 Request Header Fields Too Large", CLOSED),
    # 20,000 empty fields: 80,000 bytes of header block, each field tiny
    ("many-empty-fields", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X:\r\n" * 20000 + b"\r\n",
     "431 Request Header Fields Too Large", CLOSED),
    # 16,000 of them fit in 64 KiB
    ("empty-fields-within-limit", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X:\r\n" * 16000 + b"\r\n",
     "200 OK", USABLE),
    # trailer fields are bounded as header fields are, on every path
    ("trailer-value-64k", b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\nX: " + b"t" * 65534 + b"\r\n\r\n", "431 Request Header Fields Too Large", CLOSED),
    ("trailer-name-64k-404-path", post(b"Transfer-Encoding: chunked\r\n",
                                       b"0\r\n" + b"n" * 65534 + b": v\r\n\r\n"),
     "431 Request Header Fields Too Large", CLOSED),
    ("trailer-many-fields", post(b"Transfer-Encoding: chunked\r\n",
                                 b"5\r\nhello\r\n0\r\n" + b"T: v\r\n" * 20000 + b"\r\n"),
     "431 Request Header Fields Too Large", CLOSED),
    # a trailer within the limit is read and the connection goes on
    ("trailer-60k", post(b"Transfer-Encoding: chunked\r\n",
                         b"5\r\nhello\r\n0\r\nX: " + b"t" * 60000 + b"\r\n\r\n"),
     "404 Not Found", USABLE),
    # absolute-form target: only its path counts
    ("absolute-form", b"GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", USABLE),
    # absolute-form target without a path means /
    ("absolute-form-no-path", b"GET http://x HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", USABLE),
    # asterisk-form for OPTIONS
    ("options-asterisk", b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "200 OK", USABLE),
    # asterisk-form with another method matches no route
    ("get-asterisk", b"GET * HTTP/1.1\r\nHost: x\r\n\r\n", "404 Not Found", USABLE),
    # HTTP/1.1 requires a Host field
    ("no-host", b"GET / HTTP/1.1\r\n\r\n", "400 Bad Request", CLOSED),
    # two Host fields
    ("two-hosts", b"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "400 Bad Request", CLOSED),
    # HTTP/1.0 may leave Host out
    ("http10-no-host", b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "200 OK", USABLE),
    # HTTP/1.0 has no transfer codings: its framing cannot be trusted
    ("http10-chunked", b"POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400 Bad Request", CLOSED),
    ("http10-chunked-and-length", b"POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\n"
     b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", "400 Bad Request", CLOSED),
    ("http10-gzip", b"POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\n"
     b"Transfer-Encoding: gzip\r\n\r\n", "400 Bad Request", CLOSED),
]


def status_line(head):
    return head.split("\r\n", 1)[0]


def read_to_close(sock, timeout=5):
    """Everything until the peer closes; fails if it does not close in time."""
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def assert_fresh_connection_served(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as sock:
        sock.sendall(FOLLOW)
        head, body = read_replies(sock, 1)[0]
        assert status_line(head) == "HTTP/1.1 200 OK" and body == b"<p>page index.html</p>"


def send_and_check(service, sock, request, expected, state):
    sock.sendall(request)
    if state == USABLE:
        head, _ = read_replies(sock, 1)[0]
        assert status_line(head) == f"HTTP/1.1 {expected}"
        assert "Connection: close" not in head
        sock.sendall(FOLLOW)
        head, body = read_replies(sock, 1)[0]
        assert status_line(head) == "HTTP/1.1 200 OK" and body == b"<p>page index.html</p>"
    else:
        # Whatever follows on the same connection must get no reply of its own.
        try:
            sock.sendall(FOLLOW)
        except OSError:
            pass
        reply = read_to_close(sock)
        assert reply.count(b"HTTP/1.1 ") == 1, reply[:300]
        head = reply.partition(b"\r\n\r\n")[0].decode()
        assert status_line(head) == f"HTTP/1.1 {expected}"
        assert "\r\nConnection: close" in head


@pytest.mark.parametrize("request_bytes,expected,state",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_hostile_request(service, request_bytes, expected, state):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as sock:
        send_and_check(service, sock, request_bytes, expected, state)
    assert_fresh_connection_served(service)


def test_bare_lf_is_refused_the_same_way_every_time(service):
    for _ in range(5):
        start = time.monotonic()
        reply = service.raw(b"GET / HTTP/1.1\nHost: x\n\n")
        assert reply.split(b"\r\n", 1)[0] == b"HTTP/1.1 400 Bad Request"
        assert time.monotonic() - start < 2
    assert_fresh_connection_served(service)


def test_oversized_body_is_refused_from_the_headers_alone(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as sock:
        sock.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n")
        reply = read_to_close(sock)
        head = reply.partition(b"\r\n\r\n")[0].decode()
        assert status_line(head) == "HTTP/1.1 413 Request Entity Too Large"
        assert "\r\nConnection: close" in head
    assert_fresh_connection_served(service)


def test_a_refused_request_sent_one_byte_at_a_time(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as sock:
        for byte in b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n":
            sock.send(bytes([byte]))
        reply = read_to_close(sock)
        assert reply.split(b"\r\n", 1)[0] == b"HTTP/1.1 400 Bad Request"
    assert_fresh_connection_served(service)


def test_two_pipelined_requests_split_at_every_offset(service):
    pair = (b"GET /quillon HTTP/1.1\r\nHost: x\r\n\r\n"
            b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")
    for offset in range(1, len(pair)):
        with socket.create_connection(("127.0.0.1", service.port), timeout=5) as sock:
            sock.sendall(pair[:offset])
            time.sleep(0.001)
            sock.sendall(pair[offset:])
            replies = read_replies(sock, 2)
            assert [(status_line(h), b) for h, b in replies] == [
                ("HTTP/1.1 200 OK", b"<p>page quillon.html</p>"),
                ("HTTP/1.1 404 Not Found", b"404 page not found")], offset
    assert_fresh_connection_served(service)


def test_a_half_sent_request_does_not_hold_up_20_clients(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as held:
        held.sendall(b"POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nhal")
        results = []

        def client():
            with socket.create_connection(("127.0.0.1", service.port), timeout=5) as sock:
                sock.sendall(FOLLOW)
                results.append(status_line(read_replies(sock, 1)[0][0]))

        start = time.monotonic()
        threads = [threading.Thread(target=client) for _ in range(20)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert time.monotonic() - start < 2
        assert results == ["HTTP/1.1 200 OK"] * 20
        # The held request is still waiting for its body, and completes when it comes.
        held.sendall(b"f" * 97)
        head, body = read_replies(held, 1)[0]
        assert status_line(head) == "HTTP/1.1 404 Not Found"
