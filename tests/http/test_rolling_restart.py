"""A rolling restart of three instances behind nginx, done as docs/several-instances.md tells
operators to: each instance in turn gets SIGTERM, is waited for until it has exited, is started
again and is waited for until its /readyz says ready. A steady load of pages, sign-ups and
log-ins goes through nginx all the while, and not one of its requests fails."""
import signal
import threading
import time
from collections import Counter

import requests

import quillon
from test_instances import challenge, post, sign_up, start_cluster, wait_ready  # noqa: F401

CLIENTS = 12
# Each client stops after this many rounds or seconds, whatever happens to the restarts.
MOST_ROUNDS = 2000
MOST_SECONDS = 60
PASSWORD = "the-right-one"


class Client(requests.Session):
    """A browser's connection to nginx, whose every request gives up in time."""

    def request(self, *args, **kwargs):
        kwargs.setdefault("timeout", 20)
        return super().request(*args, **kwargs)


class Load:
    """Client threads that each go round the routes through nginx and keep every reply that is
    not the one its route gives."""

    def __init__(self, base, stored):
        self.base = base
        self.stored = stored  # the value a log-in as "known" answers with
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.made = 0  # requests answered or failed so far
        self.failures = []
        self.signed_up = []
        self.threads = [threading.Thread(target=self._client, args=(i,)) for i in range(CLIENTS)]

    def start(self):
        for thread in self.threads:
            thread.start()
        return self

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join()

    def failed(self):
        """The failures by route and status (or error), with how often each came."""
        return Counter((what, got[0] if isinstance(got, tuple) else got[:100])
                       for what, got in self.failures)

    def _check(self, what, send, expected):
        try:
            reply = send()
            got = (reply.status_code, reply.text)
        except requests.RequestException as e:
            got = repr(e)
        with self.lock:
            self.made += 1
            if got != expected:
                self.failures.append((what, got))
        return got == expected

    def _client(self, index):
        http = Client()
        base = self.base
        ends = time.monotonic() + MOST_SECONDS
        for round_number in range(MOST_ROUNDS):
            if self.stop.is_set() or time.monotonic() > ends:
                break
            login = lambda user, password: lambda: post(  # noqa: E731
                base, "/api/login", {"username": user, "password": password}, http)
            self._check("GET /", lambda: http.get(base + "/"), (200, "<p>page index.html</p>"))
            self._check("log-in", login("known", PASSWORD), (200, self.stored))
            self._check("wrong password", login("known", "wrong"), (403, "Password is incorrect"))
            self._check("unknown user", login("nobody", "x"), (401, "Invalid username"))
            try:
                solved = challenge(base, http)
            except Exception as e:  # an error, or a reply that is not the sign-up page
                with self.lock:
                    self.made += 1
                    self.failures.append(("GET /signup", repr(e)))
                continue
            with self.lock:
                self.made += 1
            name = f"user{index}x{round_number}"
            if self._check("sign-up", lambda: sign_up(base, solved, name, "pw", http),
                           (200, "Success")):
                with self.lock:
                    self.signed_up.append(name)


def restart(service):
    """The documented step for one instance: stop it, wait for its exit, start it, wait until
    it is ready."""
    service.proc.send_signal(signal.SIGTERM)
    assert service.proc.wait(timeout=30) == 0
    assert service.stdout_lines()[-1].endswith("(0 connections cut at the shutdown timeout)")
    service.start(wait=False)
    wait_ready(service)


def front_pages_served(service):
    """GET / answered by this run of the instance, as its metrics count them (the admin
    listener's own requests are counted too, under their own routes)."""
    text = requests.get(service.admin + "/metrics", timeout=5).text
    return sum(float(line.rsplit(" ", 1)[1]) for line in text.splitlines()
               if line.startswith('quillon_http_requests_total{route="GET /",'))


def test_a_rolling_restart_under_load_loses_no_request(start_cluster):
    # The shipped wait for what is in flight, not the tests' short one: on a loaded machine a
    # sign-up's hash can take longer than 2 s, and a stop that cuts it is not what this tests.
    cluster = start_cluster(env={"CONFIG.SHUTDOWNTIMEOUT": "15"})
    value = "bcrypt:" + quillon.bcrypt_hash(PASSWORD)
    cluster.db.add_user("known", value)
    load = Load(cluster.proxy.base, '{"password":"' + value + '"}').start()
    try:
        deadline = time.monotonic() + 10
        while load.made < 50 and not load.failures:
            assert time.monotonic() < deadline
            time.sleep(0.01)
        before, failed_before = load.made, len(load.failures)
        started = time.monotonic()
        for service in cluster.instances:
            restart(service)
        took = time.monotonic() - started
        during, failed_during = load.made - before, len(load.failures) - failed_before
        # Until every instance, the last one restarted too, has served again.
        deadline = time.monotonic() + 10
        while (min(front_pages_served(s) for s in cluster.instances) < 3
               and time.monotonic() < deadline):
            time.sleep(0.05)
        served_again = [front_pages_served(s) for s in cluster.instances]
    finally:
        load.finish()
    print(f"{during} requests in the {took:.1f} s of the restarts ({failed_during} failed), "
          f"{load.made} in all")
    assert not load.failures, f"{len(load.failures)} of {load.made} failed: {load.failed()}"
    assert during > 100
    assert min(served_again) >= 3, served_again
    # Every sign-up that was answered "Success" holds its row.
    rows = cluster.db.rows()
    assert load.signed_up
    assert [name for name in load.signed_up if not rows.get(name, "").startswith("bcrypt:$2")] == []
    for service in cluster.instances:
        assert [line for line in service.stdout_lines()
                if line.startswith(("[ERROR]", "[FATAL]"))] == []
