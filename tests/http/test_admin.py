"""The admin listener: /livez, /readyz naming what does not answer, and /metrics in the text
format Prometheus's own checker accepts, counting what the service did; never on the public
port, and off unless configured."""
import json
import re
import shutil
import signal
import socket
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

import quillon


def admin_site(launch, cpus=None, **settings):
    admin = quillon.free_port()
    service = launch(cpus=cpus, env={"CONFIG.ADMINADDRESS": f"127.0.0.1:{admin}",
                          **{f"CONFIG.{k.upper()}": v for k, v in settings.items()}})
    service.admin = f"http://127.0.0.1:{admin}"
    deadline = time.monotonic() + 10
    while True:
        try:
            requests.get(service.admin + "/livez", timeout=1)
            return service
        except requests.ConnectionError:
            assert time.monotonic() < deadline
            time.sleep(0.05)


def test_the_admin_routes_are_only_on_the_admin_port(launch):
    service = admin_site(launch)
    assert requests.get(service.admin + "/livez").text == "ok"
    assert (requests.get(service.admin + "/readyz").status_code,
            requests.get(service.admin + "/readyz").text) == (200, "ready")
    for path in ("/livez", "/readyz", "/metrics"):
        assert requests.get(service.base + path).status_code == 404
    plain = launch()
    assert requests.get(plain.base + "/metrics").status_code == 404


def test_ready_names_a_database_that_does_not_answer_and_never_trips_a_limit(launch):
    service = admin_site(launch, loginrate="2/600", challengerate="2/600")
    for _ in range(30):
        assert requests.get(service.admin + "/readyz").status_code == 200
    service.db_path.unlink()
    reply = requests.get(service.admin + "/readyz")
    assert reply.status_code == 503
    assert reply.text == "not ready: credentials database: unable to open database file"
    requests.post(service.base + "/api/login", data=json.dumps({"username": "a", "password": "b"}))
    assert 'quillon_database_errors_total{route="/api/login"} 1' in \
        requests.get(service.admin + "/metrics").text


def test_ready_says_stopping_while_a_stop_drains(launch):
    service = admin_site(launch, shutdowntimeout="3")
    held = socket.create_connection(("127.0.0.1", service.port))
    held.sendall(b"POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{")
    time.sleep(0.2)
    service.proc.send_signal(signal.SIGTERM)
    time.sleep(0.3)
    reply = requests.get(service.admin + "/readyz")
    assert (reply.status_code, reply.text) == (503, "not ready: stopping")
    held.close()
    assert service.proc.wait(timeout=10) == 0


@pytest.mark.skipif(shutil.which("promtool") is None,
                    reason="promtool (Debian's prometheus) is missing: run scripts/install-deps")
def test_metrics_count_what_was_done_in_a_format_promtool_accepts(launch):
    service = admin_site(launch)
    quillon.add_user(service.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("right"))
    requests.get(service.base + "/")
    for password in ("right", "wrong", "wrong"):
        requests.post(service.base + "/api/login",
                      data=json.dumps({"username": "ann", "password": password}))
    page = requests.get(service.admin + "/metrics")
    assert page.headers["Content-Type"].startswith("text/plain; version=0.0.4")
    text = page.text
    assert 'quillon_http_requests_total{route="GET /",status="200"} 1' in text
    assert 'quillon_http_requests_total{route="POST /api/login",status="403"} 2' in text
    assert 'quillon_logins_total{result="logged in"} 1' in text
    assert 'quillon_logins_total{result="wrong password"} 2' in text
    assert "quillon_bcrypt_duration_seconds_count 3" in text
    assert "quillon_database_duration_seconds_count 3" in text  # one look-up per log-in
    assert "quillon_state_store_duration_seconds_count" in text
    # A hash its caller took back from a starved thread may still finish there.
    assert re.search(r"^quillon_hash_threads_busy \d+$", text, re.M)
    assert 'quillon_build_info{version="' in text
    checked = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                             text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_metrics_show_the_requests_waiting_behind_hashes(launch):
    """One core: one worker, so log-ins of a slow hash queue behind each other."""
    # A queue time limit that no wait in this test reaches, however slow the machine.
    service = admin_site(launch, cpus="0", loginrate="0", queuetimeout="300")
    quillon.add_user(service.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("right", cost=11))

    def waiting():
        page = requests.get(service.admin + "/metrics").text
        return int(re.search(r"^quillon_requests_waiting_for_worker (\d+)$", page, re.M).group(1))

    def log_in():
        return requests.post(service.base + "/api/login", timeout=60,
                             data=json.dumps({"username": "ann", "password": "right"})).status_code

    assert waiting() == 0
    with ThreadPoolExecutor(6) as pool:
        replies = [pool.submit(log_in) for _ in range(6)]
        seen = 0
        while not all(r.done() for r in replies):
            seen = max(seen, waiting())
            time.sleep(0.02)
        assert [r.result() for r in replies] == [200] * 6
    assert seen >= 3, seen
    assert waiting() == 0
