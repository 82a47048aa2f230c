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
    return request_on(sock, GET)[0]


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
    ("idletimeout", "1000001"), ("bodytimeout", "20s"), ("writetimeout", "+5"),
    ("maxconnectionsperclient", "many"),
])
def test_a_limit_that_is_not_a_whole_number_stops_the_start(launch, name, value):
    service = launch(env={f"CONFIG.{name.upper()}": value}, wait=False)
    assert service.wait_exit() == 1
    assert (f'Config.{name} = "{value}" (environment variable CONFIG.{name.upper()}): not a whole '
            "number from 0 to 1000000") in service.stdout()


def trickle(sock, data, every, until):
    """Sends data one byte per `every` seconds until the server closes sock or `until` seconds
    have passed; the seconds it took the server to close it, or None."""
    started = time.monotonic()
    sock.setblocking(False)
    for byte in data:
        if time.monotonic() - started > until:
            return None
        try:
            if sock.recv(65536) == b"":
                return time.monotonic() - started
        except BlockingIOError:
            pass
        except ConnectionResetError:
            return time.monotonic() - started
        try:
            sock.send(bytes([byte]))
        except (BrokenPipeError, ConnectionResetError):
            return time.monotonic() - started
        time.sleep(every)
    return None


def test_idletimeout_also_covers_a_header_block_sent_a_byte_at_a_time(launch):
    service = limited(launch, idletimeout=1)
    slowloris = connect(service)
    took = trickle(slowloris, b"GET / HTTP/1.1\r\nHost: t\r\nX-Padding: " + b"a" * 100, 0.2, 5)
    assert took is not None and took < 2.5, took
    # The same on a connection that has served a request before.
    after = connect(service)
    assert exchange(after) == b"HTTP/1.1 200 OK"
    took = trickle(after, b"GET / HTTP/1.1\r\nHost: t\r\nX-Padding: " + b"a" * 100, 0.2, 5)
    assert took is not None and took < 2.5, took
    assert exchange(connect(service)) == b"HTTP/1.1 200 OK"


def body_request(length):
    return (b"POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % length)


def test_bodytimeout_cuts_a_body_that_trickles_and_spares_one_that_moves(launch):
    service = limited(launch, bodytimeout=2)
    slow = connect(service)
    slow.sendall(body_request(100000) + b"{" + b" " * 50000)
    took = trickle(slow, b" " * 1000, 0.5, 8)
    assert took is not None and took < 4.5, took
    # 2 KB a second is far above 1 KiB per 2 s: read whole, answered.
    steady = connect(service)
    body = b'{"username":"nobody",' + b" " * 8000 + b'"password":"x"}'
    steady.sendall(body_request(len(body)))
    for i in range(0, len(body), 1000):
        steady.sendall(body[i:i + 1000])
        time.sleep(0.5)
    steady.settimeout(5)
    assert steady.recv(65536).startswith(b"HTTP/1.1 401 ")
    assert exchange(connect(service)) == b"HTTP/1.1 200 OK"


def test_writetimeout_cuts_a_reply_nobody_reads_and_spares_a_slow_steady_reader(launch):
    service = limited(launch, writetimeout=2)
    (service.workdir / "static" / "big.bin").write_bytes(b"\0" * (32 << 20))
    request = b"GET /static/big.bin HTTP/1.1\r\nHost: t\r\n\r\n"

    def small_window_connection():
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        sock.connect(("127.0.0.1", service.port))
        return sock

    stalled, steady = small_window_connection(), small_window_connection()
    stalled.sendall(request)
    steady.sendall(request)
    # The steady reader takes 64 KB a second for 6 s: never cut.
    steady.settimeout(5)
    received = 0
    for _ in range(12):
        chunk = steady.recv(32768)
        assert chunk, f"cut after {received} bytes"
        received += len(chunk)
        time.sleep(0.5)
    # The one that read nothing was cut: what it reads now ends well short of the file.
    stalled.settimeout(5)
    got = 0
    try:
        while chunk := stalled.recv(1 << 20):
            got += len(chunk)
    except ConnectionResetError:
        pass
    assert got < (32 << 20), got
    assert exchange(connect(service)) == b"HTTP/1.1 200 OK"


def connect_from(service, source):
    sock = socket.socket()
    sock.settimeout(10)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", service.port))
    return sock


def test_maxconnectionsperclient_locks_out_that_client_alone(launch):
    service = limited(launch, maxconnectionsperclient=5, trustedproxies="none")
    crowd = []
    for _ in range(5):
        sock, status = exchange_once_room_is_made(service)
        assert status == b"HTTP/1.1 200 OK"
        crowd.append(sock)
    over = connect(service)
    assert closed_within(over, 2)
    other = connect_from(service, "127.0.0.2")
    assert exchange(other) == b"HTTP/1.1 200 OK"
    crowd.pop().close()
    assert exchange_once_room_is_made(service)[1] == b"HTTP/1.1 200 OK"
    for sock in crowd:
        assert exchange(sock) == b"HTTP/1.1 200 OK"


def test_a_trusted_proxy_is_not_limited_per_client(launch):
    # Loopback is a trusted proxy by default: all its clients share its address.
    service = limited(launch, maxconnectionsperclient=3)
    held = [connect(service) for _ in range(8)]
    for sock in held:
        assert exchange(sock) == b"HTTP/1.1 200 OK"


def request_on(sock, request):
    """Sends request on sock; the status line and body of its reply."""
    sock.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, "closed before a reply"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
    while len(body) < length:
        body += sock.recv(65536)
    return head.split(b"\r\n", 1)[0], body


def test_a_crowd_of_connections_leaves_descriptors_for_files_and_the_database(launch):
    service = launch(nofile=300, static={"style.css": "body{}"},
                     env={"CONFIG.MAXCONNECTIONSPERCLIENT": "0"})
    client = connect(service)
    assert exchange(client) == b"HTTP/1.1 200 OK"
    crowd = []
    for _ in range(400):
        try:
            crowd.append(connect(service))
        except OSError:
            break
    time.sleep(0.5)  # all of them accepted (or refused) by now
    status, body = request_on(client, b"GET /static/style.css HTTP/1.1\r\nHost: t\r\n\r\n")
    assert (status, body) == (b"HTTP/1.1 200 OK", b"body{}")
    login = b'{"username":"nobody","password":"x"}'
    status, body = request_on(client, b"POST /api/login HTTP/1.1\r\nHost: t\r\n"
                              b"Content-Length: %d\r\n\r\n%s" % (len(login), login))
    assert (status, body) == (b"HTTP/1.1 401 Unauthorized", b"Invalid username")
    for sock in crowd:
        sock.close()
