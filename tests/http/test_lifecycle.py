"""Stop, reload and readiness: SIGTERM and SIGINT finish what is in flight and take nothing new,
SIGHUP reads the templates again, and a service manager hears of each through NOTIFY_SOCKET."""
import json
import signal
import socket
import threading
import time

import pytest
import requests

import quillon
from test_abuse import rows, signup_site
from test_signup import Visitor


def stop_with(service, signum):
    service.proc.send_signal(signum)
    return service.proc.wait(timeout=20)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_a_stop_answers_every_request_in_flight_and_then_exits_0(launch, signum):
    # Time enough for every hash in flight, however slow the machine (the tests' own
    # services wait 2 s).
    patient = lambda **kwargs: launch(env={"CONFIG.SHUTDOWNTIMEOUT": "120"}, **kwargs)  # noqa: E731
    service = signup_site(patient, signuprate="0", challengerate="0", loginrate="0",
                          userloginrate="0", usernamerate="0", signupbudget="0")
    visitors = [Visitor(service) for _ in range(12)]
    for visitor in visitors:
        visitor.visit()
    replies = {}

    def sign_up(i):
        try:
            replies[i] = visitors[i].sign_up(f"user{i}", password="pw")
        except requests.RequestException as e:
            replies[i] = e

    threads = [threading.Thread(target=sign_up, args=(i,)) for i in range(len(visitors))]
    for thread in threads:
        thread.start()
    time.sleep(0.03)  # some hashing, some queued, some not yet sent
    assert stop_with(service, signum) == 0
    for thread in threads:
        thread.join()
    answered = {f"user{i}" for i, r in replies.items()
                if not isinstance(r, Exception) and (r.status_code, r.text) == (200, "Success")}
    # No account was made without its answer reaching the client, and none half-way.
    assert set(rows(service)) == answered
    for r in replies.values():
        assert isinstance(r, requests.ConnectionError) or r.status_code in (200, 503), r
    lines = service.stdout_lines()
    assert any(line.startswith("[INFO] Server stopping at ") for line in lines)
    assert lines[-1].endswith("(0 connections cut at the shutdown timeout)"), lines[-1]


def test_a_stop_cuts_what_is_still_open_when_the_timeout_ends(launch):
    service = launch(env={"CONFIG.SHUTDOWNTIMEOUT": "1"})
    held = socket.create_connection(("127.0.0.1", service.port))
    held.sendall(b"POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{")
    idle = socket.create_connection(("127.0.0.1", service.port))
    time.sleep(0.2)
    started = time.monotonic()
    assert stop_with(service, signal.SIGTERM) == 0
    assert 0.9 < time.monotonic() - started < 5
    assert service.stdout_lines()[-1].endswith("(1 connections cut at the shutdown timeout)")
    held.close()
    idle.close()


def read_until_closed(connection):
    chunks = []
    while chunk := connection.recv(65536):
        chunks.append(chunk)
    return b"".join(chunks)


def test_a_stop_answers_a_connection_taken_before_its_request_came(launch):
    # A proxy sends its request right behind the connection: closing one the service has
    # accepted but not yet heard from would reset a request the proxy cannot pass elsewhere.
    # One that waits for its next request after a reply is closed at once.
    service = launch()
    fresh = socket.create_connection(("127.0.0.1", service.port), timeout=10)
    kept = socket.create_connection(("127.0.0.1", service.port), timeout=10)
    kept.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
    assert kept.recv(65536).startswith(b"HTTP/1.1 200 OK\r\n")
    time.sleep(0.2)  # both accepted
    service.proc.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + 10
    while not any(line.startswith("[INFO] Server stopping at ") for line in service.stdout_lines()):
        assert time.monotonic() < deadline
        time.sleep(0.01)
    time.sleep(0.1)  # the stop has gone round the connections
    fresh.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
    reply = read_until_closed(fresh)
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and b"\r\nConnection: close\r\n" in reply
    assert reply.endswith(b"<p>page index.html</p>")
    assert read_until_closed(kept) == b""
    fresh.close()
    kept.close()
    assert service.proc.wait(timeout=10) == 0
    assert service.stdout_lines()[-1].endswith("(0 connections cut at the shutdown timeout)")


def test_sighup_reads_the_templates_again_and_keeps_them_when_they_do_not_load(launch):
    service = launch()
    index = service.workdir / "templates" / "index.html"
    assert requests.get(service.base + "/").text == "<p>page index.html</p>"
    index.write_text("<p>new front page</p>")
    service.proc.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + 10
    while requests.get(service.base + "/").text != "<p>new front page</p>":
        assert time.monotonic() < deadline
        time.sleep(0.05)
    assert any(line.startswith("[INFO] Templates reloaded at") for line in service.stdout_lines())
    # A set that does not parse leaves the pages as they were.
    index.write_text("<p>{{if}}</p>")
    service.proc.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + 10
    while not any("Failed to reload templates" in line for line in service.stdout_lines()):
        assert time.monotonic() < deadline
        time.sleep(0.05)
    assert requests.get(service.base + "/").text == "<p>new front page</p>"
    assert service.proc.poll() is None


def test_a_service_manager_hears_ready_reloading_and_stopping(launch, tmp_path):
    path = tmp_path / "notify.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(str(path))
    listener.settimeout(10)
    try:
        service = launch(env={"NOTIFY_SOCKET": str(path)})
        assert listener.recv(4096) == b"READY=1"
        service.proc.send_signal(signal.SIGHUP)
        assert listener.recv(4096) == b"RELOADING=1"
        assert listener.recv(4096) == b"READY=1"
        service.proc.send_signal(signal.SIGTERM)
        assert listener.recv(4096) == b"STOPPING=1"
        assert service.proc.wait(timeout=20) == 0
    finally:
        listener.close()
