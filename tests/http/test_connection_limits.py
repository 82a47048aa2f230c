"""Opt-in connection limits: header and idle time limits and a cap on open connections, each
off unless configured, and a service that stays up and serving when they bite."""
import socket
import time

import pytest

GET = b"GET / HTTP/1.1\r\nHost: t\r\n\r\n"


def connect(service):
    sock = socket.create_connection(("127.0.0.1", service.port), timeout=10)
    return sock


def exchange(sock):
    """One GET / on sock; the reply's status line."""
    sock.sendall(GET)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, "closed before a reply"
        data += chunk
    return data.split(b"\r\n", 1)[0]


def closed_within(sock, seconds):
    """True when the server closes sock (EOF or reset) within seconds."""
    sock.settimeout(seconds)
    try:
        while True:
            if sock.recv(65536) == b"":
                return True
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


def exchange_once_room_is_made(service, seconds=5):
    """A new connection that answered GET /, retried while the service has not yet seen a
    close that makes room; (socket, status line)."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            sock = connect(service)
            return sock, exchange(sock)
        except (ConnectionResetError, BrokenPipeError, AssertionError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def limited(launch, **settings):
    return launch(env={f"CONFIG.{name.upper()}": str(value) for name, value in settings.items()})


def test_without_settings_an_idle_or_slow_connection_is_kept(launch):
    service = launch()
    idle, slow = connect(service), connect(service)
    assert exchange(idle) == b"HTTP/1.1 200 OK"
    slow.sendall(b"GET / HTTP/1.1\r\n")
    assert not closed_within(idle, 2.5)
    assert not closed_within(slow, 0.1)
    assert exchange(idle) == b"HTTP/1.1 200 OK"
    slow.sendall(b"Host: t\r\n\r\n")
    assert slow.recv(65536).startswith(b"HTTP/1.1 200 OK")


def test_idletimeout_closes_a_keep_alive_connection_that_sends_nothing(launch):
    service = limited(launch, idletimeout=1)
    never, after, busy = connect(service), connect(service), connect(service)
    assert exchange(after) == b"HTTP/1.1 200 OK"
    for _ in range(4):  # a connection in use is never idle long enough
        time.sleep(0.5)
        assert exchange(busy) == b"HTTP/1.1 200 OK"
    assert closed_within(never, 2)
    assert closed_within(after, 2)
    assert exchange(connect(service)) == b"HTTP/1.1 200 OK"


def test_headertimeout_closes_a_request_whose_header_block_does_not_end(launch):
    service = limited(launch, headertimeout=1)
    slow, idle = connect(service), connect(service)
    slow.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n")
    assert closed_within(slow, 3)
    # Only a begun request is timed: an idle connection is the idle limit's business.
    assert not closed_within(idle, 1.5)
    assert exchange(idle) == b"HTTP/1.1 200 OK"


def test_maxconnections_closes_the_ones_over_it_at_once_and_serves_the_rest(launch):
    service = limited(launch, maxconnections=3)
    held = []
    for _ in range(3):  # the start-up probe's connection may not be forgotten yet
        sock, status = exchange_once_room_is_made(service)
        assert status == b"HTTP/1.1 200 OK"
        held.append(sock)
    over = connect(service)
    started = time.monotonic()
    assert closed_within(over, 2)
    assert time.monotonic() - started < 1
    held.pop().close()
    assert exchange_once_room_is_made(service)[1] == b"HTTP/1.1 200 OK"
    for sock in held:
        assert exchange(sock) == b"HTTP/1.1 200 OK"
    assert service.proc.poll() is None


@pytest.mark.parametrize("name, value", [
    ("headertimeout", "soon"), ("idletimeout", "-1"), ("maxconnections", "1e3"),
    ("idletimeout", "1000001"),
])
def test_a_limit_that_is_not_a_whole_number_stops_the_start(launch, name, value):
    service = launch(env={f"CONFIG.{name.upper()}": value}, wait=False)
    assert service.wait_exit() == 1
    assert f"Config.{name}: not a whole number from 0 to 1000000: \"{value}\"" in service.stdout()
