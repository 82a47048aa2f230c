"""Three instances behind nginx sharing one PostgreSQL and one Redis: an account's life cycle
spread over them, challenges and rate limits shared, and one instance killed under load."""
import json
import os
import re
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

import leak_scan
import nginx_proxy
import quillon
import session_cookie
from test_postgres import Database
from test_signup import SECRET, SIGNUP_TEMPLATE

if nginx_proxy.binary() is None:
    pytest.skip("nginx is not installed: run scripts/install-deps test", allow_module_level=True)


class Cluster:
    def __init__(self, instances, proxy, db):
        self.instances = instances
        self.proxy = proxy
        self.db = db


@pytest.fixture
def start_cluster(launch, postgres_server, redis_server, tmp_path):
    """Factory: three instances (settings added to each one's Config, env to their
    environment), nginx in front. Each instance has an admin listener too, at its .admin, ready
    by the time the factory returns."""
    proxies = []

    def _start(env=None, **settings):
        db = Database(postgres_server)
        templates = quillon.default_templates()
        templates["signup.html"] = SIGNUP_TEMPLATE
        instances = []
        for _ in range(3):
            port, admin = quillon.free_port(), quillon.free_port()
            config = quillon.json_config(port, secret=SECRET,
                                         db=postgres_server.conninfo(db.name),
                                         dbdriver="postgres", statestore=redis_server.address,
                                         adminaddress=f"127.0.0.1:{admin}",
                                         **{**quillon.NO_LIMITS, **settings})
            service = launch(config_text=config, port=port, with_db=False, templates=templates,
                             env=env)
            service.admin = f"http://127.0.0.1:{admin}"
            instances.append(service)
        for service in instances:
            wait_ready(service)
        proxy = nginx_proxy.NginxProxy(tmp_path / "nginx", [s.port for s in instances]).start()
        proxies.append(proxy)
        return Cluster(instances, proxy, db)

    yield _start
    for proxy in proxies:
        proxy.stop()


def wait_ready(service, timeout=30):
    """Polls the instance's /readyz until it says ready, as an operator's restart does."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            reply = requests.get(service.admin + "/readyz", timeout=2)
            if (reply.status_code, reply.text) == (200, "ready"):
                return
        except (requests.ConnectionError, requests.Timeout):
            pass  # not listening yet, or busy starting
        assert service.proc.poll() is None, f"exited with {service.proc.returncode}"
        assert time.monotonic() < deadline, "not ready in time"
        time.sleep(0.02)


def challenge(base, http=None):
    """GET /signup at base: (cookie, form token, captcha answer)."""
    reply = (http or requests).get(base + "/signup")
    assert reply.status_code == 200, reply.text
    cookie = reply.cookies["currentsession"]
    token = re.search(r'name="unique_token" value="([^"]*)"', reply.text).group(1)
    _, values = session_cookie.decode(SECRET, cookie)
    assert values["id"] == token
    return cookie, token, values["captcha"]


def sign_up(base, solved, username, password, http=None):
    cookie, token, answer = solved
    return (http or requests).post(
        base + "/api/signup", cookies={"currentsession": cookie},
        data=json.dumps({"unique_token": token, "captcha": answer, "username": username,
                         "password": password}))


def post(base, path, body, http=None):
    return (http or requests).post(base + path, data=json.dumps(body))


def test_an_account_life_cycle_with_each_step_on_another_instance(start_cluster):
    cluster = start_cluster()
    a, b, c = (s.base for s in cluster.instances)

    solved = challenge(a)
    assert (sign_up(b, solved, "dora", "first").text) == "Success"
    logged_in = [post(base, "/api/login", {"username": "dora", "password": "first"})
                 for base in (c, a, b)]
    # Nothing in a reply depends on the instance that gave it.
    assert len({(r.status_code, r.content, r.headers["Content-Type"]) for r in logged_in}) == 1
    first = logged_in[0].json()["password"]
    assert cluster.db.value("dora") == first

    changed = post(a, "/api/changepass", {"username": "dora", "password": first,
                                          "newpass": "second"})
    second = changed.json()["password"]
    assert post(b, "/api/deleteacct", {"username": "dora", "password": first}).status_code == 401
    assert post(c, "/api/login", {"username": "dora", "password": "second"}).json() == \
        {"password": second}
    assert post(b, "/api/deleteacct",
                {"username": "dora", "password": second}).text == "Success"
    assert post(c, "/api/login", {"username": "dora", "password": "second"}).text == \
        "Invalid username"
    assert cluster.db.rows() == {}

    # And through the proxy, which spreads the steps over the instances itself.
    proxy = requests.Session()
    assert sign_up(cluster.proxy.base, challenge(cluster.proxy.base, proxy), "erin", "pw3",
                   proxy).text == "Success"
    assert post(cluster.proxy.base, "/api/login", {"username": "erin", "password": "pw3"},
                proxy).status_code == 200
    for service in cluster.instances:
        assert [line for line in service.stdout_lines()
                if line.startswith(("[ERROR]", "[FATAL]"))] == []


def test_a_challenge_spent_on_one_instance_is_refused_on_another(start_cluster):
    cluster = start_cluster()
    a, b, c = (s.base for s in cluster.instances)
    solved = challenge(a)
    assert sign_up(b, solved, "dora", "pw").text == "Success"
    replay = sign_up(c, solved, "dora2", "pw")
    assert (replay.status_code, replay.text) == (403, "<p>page badtoken.html</p>")
    assert sorted(cluster.db.rows()) == ["dora"]


def test_rate_limits_are_shared(start_cluster):
    cluster = start_cluster(loginrate="4/600")
    statuses = [post(s.base, "/api/login", {"username": "x", "password": "y"}).status_code
                for s in cluster.instances + cluster.instances]
    assert statuses == [401] * 4 + [429] * 2
    refused = post(cluster.instances[0].base, "/api/login", {"username": "x", "password": "y"})
    assert (refused.status_code, refused.text) == (429, "Too many requests")


SIGNUPS = 250
CHANGES = 750
BYSTANDERS = 100
CLIENTS = 48


def test_an_instance_killed_during_sign_ups_and_changes(start_cluster):
    cluster = start_cluster()
    base = cluster.proxy.base
    old = {f"user{i}": f"bcrypt:old-value-{i}" for i in range(CHANGES)}
    bystanders = {f"other{i}": f"bcrypt:kept-value-{i}" for i in range(BYSTANDERS)}
    for value in [*old.values(), *bystanders.values()]:
        leak_scan.REGISTRY.secret(leak_scan.STORED_VALUE, value)
    rows = "".join(f"{k}\t{v}\n" for k, v in {**old, **bystanders}.items())
    cluster.db.server.psql(f"COPY passwords (key, value) FROM STDIN;\n{rows}\\.\n",
                           cluster.db.name)

    with ThreadPoolExecutor(CLIENTS) as pool:
        solved = list(pool.map(lambda _: challenge(base), range(SIGNUPS)))
    jobs = ([("signup", f"new{i}", f"pw-{i}", s) for i, s in enumerate(solved)] +
            [("change", f"user{i}", f"new-pass-{i}", None) for i in range(CHANGES)])
    jobs = [jobs[i] for i in sorted(range(len(jobs)), key=lambda i: (i * 7919) % len(jobs))]

    done = [0]
    lock = threading.Lock()
    victim = cluster.instances[1]

    def run(job):
        kind, name, password, solved_one = job
        http = requests.Session()
        try:
            if kind == "signup":
                reply = sign_up(base, solved_one, name, password, http)
            else:
                reply = post(base, "/api/changepass", {"username": name, "password": old[name],
                                                       "newpass": password}, http)
            answer = (reply.status_code, reply.text)
        finally:
            http.close()
            with lock:
                done[0] += 1
                if done[0] == len(jobs) // 4:
                    os.kill(victim.proc.pid, signal.SIGKILL)
        return answer

    with ThreadPoolExecutor(CLIENTS) as pool:
        answers = list(pool.map(run, jobs))
    assert victim.proc.wait(timeout=10) == -signal.SIGKILL

    stored = cluster.db.rows()
    statuses = {status for status, _ in answers}
    assert statuses <= {200, 502, 503}, statuses
    assert sum(status == 200 for status, _ in answers) > len(jobs) // 2
    to_verify = []
    for (kind, name, password, _), (status, text) in zip(jobs, answers):
        if status == 503:  # too busy: refused before any work
            assert text == "Server busy"
            assert stored.get(name) == old.get(name), name
        elif kind == "change":
            if status == 200:
                assert stored[name] == json.loads(text)["password"], name
            elif stored[name] != old[name]:  # cut off after its update committed
                to_verify.append((password, stored[name]))
        elif status == 200:
            assert text == "Success"
            to_verify.append((password, stored[name]))
        elif name in stored:  # cut off after its insert committed
            to_verify.append((password, stored[name]))
    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        assert all(pool.map(lambda pair: quillon.bcrypt_matches(*pair), to_verify))
    # No row that no request named changed, and no row appeared that none asked for.
    assert {k: stored[k] for k in bystanders} == bystanders
    assert set(stored) <= set(old) | set(bystanders) | {f"new{i}" for i in range(SIGNUPS)}

    # The survivors keep serving, directly and through the proxy.
    for service in (cluster.instances[0], cluster.instances[2]):
        assert post(service.base, "/api/login", {"username": "other0", "password": "x"}) \
            .text == "Password is incorrect"
    with ThreadPoolExecutor(8) as pool:
        after = list(pool.map(lambda i: post(base, "/api/deleteacct",
                                             {"username": f"other{i}",
                                              "password": bystanders[f"other{i}"]}).text,
                              range(16)))
    assert after == ["Success"] * 16
    for service in (cluster.instances[0], cluster.instances[2]):
        assert [line for line in service.stdout_lines()
                if line.startswith(("[ERROR]", "[FATAL]"))] == []
