"""SIGKILL at random moments while real clients sign up and change passwords, restarting the
service on the same directory and port each time: afterwards the credentials file is sound, every
answered write is in it, an unanswered one is either wholly there or not at all, and nothing else
moved.

The run is random but reproducible: the seed is printed, and QUILLON_CRASH_SEED=<seed> repeats its
plan (which requests, which passwords, after how many requests each kill comes).
"""
import json
import os
import random
import re
import sqlite3
import string
import threading
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import requests

import quillon
import session_cookie

SECRET = "test-secret-key-of-thirty-two-bytes"
CLIENTS = 25                 # each with its own requests.Session
USERS_PER_CLIENT = 2         # accounts made before the run; one client changes each in a chain
CHANGES_PER_USER = 10
SIGNUPS_PER_CLIENT = 20      # 25 * (2 * 10 + 20) = 1000 writes in all
UNTOUCHED = 20
TIMEOUT = 60                 # a reply slower than this is a hang, not a crash
NO_REPLY = (requests.ConnectionError, requests.exceptions.ChunkedEncodingError)


def random_password(rng):
    return "pw-" + "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(20))


# The answer to a request the service was too busy to take on: nothing was done for it.
BUSY = (503, "Server busy")

class Account:
    """A pre-made account as its one client knows it: the current password and stored value."""

    def __init__(self, name, password, value):
        self.name, self.password, self.value = name, password, value


class CrashRun:
    """The clients, the killer and the record of every write and its outcome."""

    def __init__(self, service):
        self.service = service
        self.workdir, self.port = service.workdir, service.port
        self.base = service.base
        self.up = threading.Event()
        self.up.set()
        self.lock = threading.Lock()
        self.sent = 0
        self.kills = 0
        self.broken = None
        self.record = []       # one dict per write, in the order the replies came
        self.problems = []

    def problem(self, text):
        with self.lock:
            self.problems.append(text)

    # Requests --------------------------------------------------------------------------------

    def write(self, http, path, body):
        """One write, sent once: the reply, or None when the service died before answering."""
        self.up.wait()
        with self.lock:
            self.sent += 1
        try:
            return http.post(self.base + path, data=json.dumps(body), timeout=TIMEOUT)
        except NO_REPLY:
            return None

    def read(self, send):
        """A request that changes nothing, repeated until the (restarted) service answers, and
        while it answers that it is too busy to take it."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            if self.broken:
                raise AssertionError(f"the service could not be restarted: {self.broken}")
            self.up.wait(1)
            try:
                reply = send()
                if (reply.status_code, reply.text) != BUSY or time.monotonic() > deadline:
                    return reply
            except NO_REPLY:
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.02)

    def log_in(self, http, name, password):
        """The stored value if the password is the account's current one, else None."""
        reply = self.read(lambda: http.post(self.base + "/api/login", timeout=TIMEOUT,
                                            data=json.dumps({"username": name,
                                                             "password": password})))
        if reply.status_code == 200:
            return reply.json()["password"]
        if (reply.status_code, reply.text) != (403, "Password is incorrect"):
            self.problem(f"log-in of {name}: {reply.status_code} {reply.text!r}")
        return None

    # Writes ----------------------------------------------------------------------------------

    def sign_up(self, http, name, password):
        page = self.read(lambda: http.get(self.base + "/signup", timeout=TIMEOUT))
        assert page.status_code == 200, page.text
        token = re.search(r'name="unique_token" value="([^"]*)"', page.text).group(1)
        answer = session_cookie.decode(SECRET, page.cookies["currentsession"])[1]["captcha"]
        reply = self.write(http, "/api/signup", {"unique_token": token, "captcha": answer,
                                                 "username": name, "password": password})
        outcome = None if reply is None else (reply.status_code, reply.text)
        # Too busy: refused before any work, so it is stored only if the check below says so.
        if outcome not in (None, (200, "Success"), (501, "Username taken"), BUSY):
            self.problem(f"sign-up of {name}: {outcome}")
        with self.lock:
            self.record.append({"kind": "signup", "name": name, "password": password,
                                "outcome": outcome})

    def change(self, http, account, new_password):
        old_value, old_password = account.value, account.password
        reply = self.write(http, "/api/changepass", {"username": account.name,
                                                     "password": old_value,
                                                     "newpass": new_password})
        outcome = None if reply is None else (reply.status_code, reply.text)
        applied = None
        if reply is None:
            # Unanswered: the row holds either value, whole. Log in to learn which.
            value = self.log_in(http, account.name, new_password)
            applied = value is not None
            if applied:
                account.value, account.password = value, new_password
            elif self.log_in(http, account.name, old_password) != old_value:
                self.problem(f"{account.name}: after an unanswered change neither the old value "
                             f"nor one of the new password is stored")
        elif reply.status_code == 200:
            value = reply.json()["password"]
            if not re.fullmatch(r"bcrypt:\$2a\$10\$[./A-Za-z0-9]{53}", value):
                self.problem(f"{account.name}: change answered with {value!r}")
            account.value, account.password = value, new_password
        elif outcome not in ((500, "Failed to query database"), BUSY):
            # The client always presents the current value, so 401 is a lost or changed row.
            self.problem(f"change of {account.name}: {outcome}")
        with self.lock:
            self.record.append({"kind": "change", "name": account.name, "outcome": outcome,
                                "applied": applied})

    def client(self, jobs):
        http = requests.Session()
        for job in jobs:
            job(http)

    # Killing ---------------------------------------------------------------------------------

    def killer(self, plan, finished):
        try:
            for after, delay in plan:
                while self.sent < after and not finished.is_set():
                    time.sleep(0.001)
                if finished.is_set():
                    return
                time.sleep(delay)
                self.up.clear()
                self.service.proc.kill()
                self.service.proc.wait()
                self.service.stop()
                self.kills += 1
                self.service = quillon.Service(self.workdir, port=self.port).start()
                self.up.set()
        except BaseException as e:  # the clients must not wait for ever
            self.broken = repr(e)
            self.up.set()
            raise


def seed_rows(db_path, rng):
    untouched = {}
    for i in range(UNTOUCHED):
        # Odd but valid text, of several lengths and schemes, to compare byte for byte.
        value = ["bcrypt:" + quillon.bcrypt_hash(f"still {i}"), "sha256:" + "ab" * i,
                 f"x'; DROP TABLE passwords; -- {i} \u00e9\u20ac"][i % 3]
        untouched[f"still.{i}"] = value
        quillon.add_user(db_path, f"still.{i}", value)
    accounts = []
    for i in range(CLIENTS * USERS_PER_CLIENT):
        password = random_password(rng)
        account = Account(f"acct.{i}", password, "bcrypt:" + quillon.bcrypt_hash(password))
        quillon.add_user(db_path, account.name, account.value)
        accounts.append(account)
    return untouched, accounts


def plan_jobs(run, seed, accounts):
    """Per client: its sign-ups of new names and the chained changes of its own accounts, in a
    random order."""
    clients = []
    for c in range(CLIENTS):
        rng = random.Random(f"{seed}/{c}")
        mine = accounts[c * USERS_PER_CLIENT:(c + 1) * USERS_PER_CLIENT]
        jobs = []
        for s in range(SIGNUPS_PER_CLIENT):
            name, password = f"new.{c}.{s}", random_password(rng)
            jobs.append(lambda http, n=name, p=password: run.sign_up(http, n, p))
        for account in mine:
            for _ in range(CHANGES_PER_USER):
                password = random_password(rng)
                jobs.append(lambda http, a=account, p=password: run.change(http, a, p))
        rng.shuffle(jobs)
        clients.append(jobs)
    return clients


def matches(pair):
    password, value = pair
    try:
        return isinstance(value, str) and value.startswith("bcrypt:") and \
            quillon.bcrypt_matches(password, value)
    except ValueError:  # not a bcrypt hash at all
        return False


def test_sigkill_during_signups_and_changes_loses_and_corrupts_nothing(launch):
    seed = int(os.environ.get("QUILLON_CRASH_SEED", random.SystemRandom().randrange(2 ** 32)))
    print(f"crash seed {seed} (QUILLON_CRASH_SEED={seed} repeats the plan)")
    rng = random.Random(seed)
    total = CLIENTS * (USERS_PER_CLIENT * CHANGES_PER_USER + SIGNUPS_PER_CLIENT)
    plan = [(after, rng.uniform(0, 0.2))
            for after in sorted(rng.sample(range(60, total - 60), rng.randint(4, 8)))]
    print(f"kills after these many writes (and a delay in s): {plan}")

    templates = quillon.default_templates()
    templates["signup.html"] = '<input name="unique_token" value="{{.unique_token}}">'
    # 1000 writes from one address: far more than the rate limits allow.
    port = quillon.free_port()
    service = launch(templates=templates, start=False, port=port,
                     config_text=quillon.json_config(port, **quillon.NO_LIMITS))
    untouched, accounts = seed_rows(service.db_path, rng)
    service.start()
    run = CrashRun(service)
    started = time.monotonic()
    finished = threading.Event()
    try:
        with ThreadPoolExecutor(CLIENTS + 1) as pool:
            killer = pool.submit(run.killer, plan, finished)
            clients = [pool.submit(run.client, jobs) for jobs in plan_jobs(run, seed, accounts)]
            for future in clients:
                future.result()
            finished.set()
            killer.result()
    finally:
        finished.set()
        run.service.stop()
    print(f"{run.sent} writes and {run.kills} kills in {time.monotonic() - started:.1f} s")

    assert run.sent == total == len(run.record)
    assert run.kills == len(plan)
    outcomes = Counter((r["kind"], r["outcome"][0] if r["outcome"] else "no reply")
                       for r in run.record)
    print(f"outcomes: {dict(outcomes)}")
    assert outcomes[("signup", "no reply")] + outcomes[("change", "no reply")] > 0

    con = sqlite3.connect(service.db_path)
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    rows = dict(con.execute("SELECT key, value FROM passwords"))
    raw = dict(con.execute("SELECT key, CAST(value AS BLOB) FROM passwords WHERE typeof(value) "
                           "= 'text' AND key LIKE 'still.%'"))
    con.close()

    problems = list(run.problems)
    for key, value in untouched.items():
        if raw.get(key) != value.encode():
            problems.append(f"untouched row {key} is now {rows.get(key)!r}")
    signups = [r for r in run.record if r["kind"] == "signup"]
    asked = set(untouched) | {a.name for a in accounts} | {r["name"] for r in signups}
    problems += [f"row {key} that no request asked for" for key in sorted(set(rows) - asked)]

    # Each account's chain ends at the value its client last learnt, made from its password.
    checks = []
    for account in accounts:
        if rows.get(account.name) != account.value:
            problems.append(f"{account.name} holds {rows.get(account.name)!r}, not the value of "
                            f"its last change {account.value!r}")
        checks.append((f"{account.name} does not match its last password",
                       (account.password, rows.get(account.name))))
    for r in signups:
        value = rows.get(r["name"])
        if r["outcome"] == (200, "Success") or (r["outcome"] is None and value is not None):
            checks.append((f"sign-up {r['name']} ({r['outcome']}) stored {value!r}, not its "
                           f"password's hash", (r["password"], value)))
        elif value is not None:
            problems.append(f"sign-up {r['name']} was answered {r['outcome']} but is stored")
    print(f"unanswered and yet done: "
          f"{sum(1 for r in signups if r['outcome'] is None and r['name'] in rows)} sign-ups, "
          f"{sum(1 for r in run.record if r.get('applied'))} changes")
    with ThreadPoolExecutor(os.cpu_count()) as pool:  # bcrypt lets go of the GIL
        for (text, _), ok in zip(checks, pool.map(matches, [pair for _, pair in checks])):
            if not ok:
                problems.append(text)

    # Every run's logs are kept; none of the runs reported a failure on stderr.
    assert len(list(service.workdir.glob("stdout*.log"))) == run.kills + 1
    for path in sorted(service.workdir.glob("stderr*.log")):
        if path.read_text(errors="replace"):
            problems.append(f"{path.name}: {path.read_text(errors='replace')[:2000]}")
    assert problems == [], f"seed {seed}:\n" + "\n".join(problems)
