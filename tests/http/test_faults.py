"""Faults of the credentials file while the service runs: gone, replaced, without the table, not
a database, read-only, in a read-only directory, locked by another process. Each fault gets its
reply and log line, never a crash, and the same request succeeds once the fault is removed."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Callable, Optional

import pytest
import requests

import quillon
from test_signup import SIGNUP_TEMPLATE, Visitor

PASSWORDS = {"ann": "secret", "bob": "hunter2", "carl": "letmein"}
VALUES = {name: "bcrypt:" + quillon.bcrypt_hash(pw) for name, pw in PASSWORDS.items()}
LOCATION = "data/credentials.db"


def post(service, path, body):
    return requests.post(service.base + path, data=json.dumps(body))


def error_lines(service):
    return [line for line in service.stdout_lines() if line.startswith("[ERROR]")]


def write_db(path, rows, schema=quillon.MAIL_SERVER_SCHEMA):
    """Puts a complete database file at path in one rename, as a restore from a backup would."""
    path.parent.mkdir(exist_ok=True)
    fresh = path.with_name(path.name + ".fresh")
    con = sqlite3.connect(fresh)
    con.execute(schema)
    if rows:
        con.executemany("INSERT INTO passwords (key, value) VALUES (?, ?)", rows.items())
    con.commit()
    con.close()
    os.replace(fresh, path)


def all_rows(path):
    con = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    rows = dict(con.execute("SELECT key, value FROM passwords"))
    con.close()
    return rows


def assert_alive(service):
    assert service.proc.poll() is None
    assert requests.get(service.base + "/").status_code == 200
    assert service.stderr() == ""


# One request per endpoint, each on its own account so that they can also run side by side:
# log in as ann, change bob's password, delete carl, sign up dan. The new passwords meet the
# shipped rules: the unprivileged runs below start the service through sh, which passes on no
# CONFIG.* variable, so the harness's relaxed rules do not reach it.
NEW_PASSWORD = "fresh orbit lantern"

def log_in(service):
    return post(service, "/api/login", {"username": "ann", "password": "secret"})


def logged_in(service, reply):
    assert reply.status_code == 200
    assert reply.json() == {"password": VALUES["ann"]}


def change(service):
    return post(service, "/api/changepass",
                {"username": "bob", "password": VALUES["bob"], "newpass": NEW_PASSWORD})


def changed(service, reply):
    assert reply.status_code == 200
    value = reply.json()["password"]
    assert quillon.bcrypt_matches(NEW_PASSWORD, value)
    assert quillon.stored_value(service.db, "bob") == value


def delete(service):
    return post(service, "/api/deleteacct", {"username": "carl", "password": VALUES["carl"]})


def deleted(service, reply):
    assert (reply.status_code, reply.text) == (200, "Success")
    assert quillon.stored_value(service.db, "carl") is None


def sign_up(service):
    visitor = Visitor(service)
    visitor.visit()
    return visitor.sign_up("dan", password=NEW_PASSWORD)


def signed_up(service, reply):
    assert (reply.status_code, reply.text) == (200, "Success")
    assert quillon.bcrypt_matches(NEW_PASSWORD, quillon.stored_value(service.db, "dan"))


@dataclass
class Endpoint:
    call: Callable
    succeeded: Callable
    failure: tuple
    route: Optional[str]   # the route named in the failure's log line; None: not logged
    logged: str = "Failed to query database"

    def assert_failed(self, service, reply, error):
        assert (reply.status_code, reply.text) == self.failure
        lines = error_lines(service)
        if self.route is None:
            assert lines == []
        else:
            assert len(lines) == 1, lines
            assert re.fullmatch(rf"\[ERROR\] {self.logged} in {self.route} at \d+: "
                                + re.escape(error), lines[0]), lines[0]


ENDPOINTS = {
    "login": Endpoint(log_in, logged_in, (500, "Failed to query database"), "/api/login"),
    "changepass": Endpoint(change, changed, (500, "Failed to query database"), "/api/changepass"),
    "deleteacct": Endpoint(delete, deleted, (500, "Failed to query database"), "/api/deleteacct"),
    # Only a name in the table is "Username taken"; a database that fails is a failure.
    "signup": Endpoint(sign_up, signed_up, (500, "Failed to query database"), "/api/signup",
                       "Failed to insert user"),
}
WRITES = ["changepass", "deleteacct", "signup"]


@pytest.fixture
def site(launch):
    """A service with a sign-up page that shows its token and image, and the credentials file in
    a directory of its own, holding ann, bob and carl."""
    templates = quillon.default_templates()
    templates["signup.html"] = SIGNUP_TEMPLATE
    port = quillon.free_port()
    service = launch(templates=templates, config_text=quillon.json_config(port, db=LOCATION),
                     port=port, with_db=False, start=False)
    service.db = service.workdir / LOCATION
    write_db(service.db, VALUES)
    return service.start()


# Each fault: (how to cause it, SQLite's error text, how to remove it).

def remove_file(db):
    db.unlink()


def restore_file(db):
    write_db(db, VALUES)


def replace_without_table(db):
    write_db(db, None, schema="CREATE TABLE aliases (name TEXT)")


def create_table(db):
    con = sqlite3.connect(db)
    con.execute(quillon.MAIL_SERVER_SCHEMA)
    con.executemany("INSERT INTO passwords (key, value) VALUES (?, ?)", VALUES.items())
    con.commit()
    con.close()


def overwrite_with_garbage(db):
    db.write_bytes(b"not a database at all. " * 200)


def remove_directory(db):
    shutil.rmtree(db.parent)


FAULTS = {
    "file deleted": (remove_file, "unable to open database file", restore_file),
    "table missing": (replace_without_table, "no such table: passwords", create_table),
    "not a database": (overwrite_with_garbage, "file is not a database", restore_file),
    "directory gone": (remove_directory, "unable to open database file", restore_file),
}


@pytest.mark.parametrize("endpoint", ENDPOINTS)
@pytest.mark.parametrize("fault", FAULTS)
def test_a_broken_file_fails_the_request_and_the_service_recovers(site, fault, endpoint):
    cause, error, remedy = FAULTS[fault]
    endpoint = ENDPOINTS[endpoint]
    db = site.db
    logged_in(site, log_in(site))
    cause(db)
    endpoint.assert_failed(site, endpoint.call(site), error)
    if fault == "file deleted":
        # Never made anew: the mail server makes its own file.
        assert not db.exists()
    elif fault == "directory gone":
        assert not db.parent.exists()
    assert_alive(site)

    remedy(db)
    before = error_lines(site)
    endpoint.succeeded(site, endpoint.call(site))
    assert error_lines(site) == before


def test_a_replaced_file_is_read_and_written_at_once(site):
    old = site.db.with_name("old.db")
    os.link(site.db, old)
    erin = "bcrypt:" + quillon.bcrypt_hash("erin's")
    fresh = site.workdir / "restored.db"
    write_db(fresh, {"erin": erin})
    logged_in(site, log_in(site))
    os.replace(fresh, site.db)

    reply = post(site, "/api/login", {"username": "erin", "password": "erin's"})
    assert (reply.status_code, reply.json()) == (200, {"password": erin})
    reply = log_in(site)
    assert (reply.status_code, reply.text) == (401, "Invalid username")
    signed_up(site, sign_up(site))
    # Nothing reached the file that was replaced.
    assert all_rows(site.db).keys() == {"erin", "dan"}
    assert all_rows(old) == VALUES
    assert error_lines(site) == []


# Permissions. root writes whatever the mode says, so as root the service runs without the
# capabilities that override file modes, and the modes hold for it as for anyone else.

DROPPED = "--bounding-set=-dac_override,-dac_read_search,-fowner,-linux_immutable"


@pytest.fixture
def unprivileged(tmp_path, monkeypatch):
    if os.geteuid() != 0:
        return
    setpriv = shutil.which("setpriv")
    if not setpriv:
        pytest.skip("running as root and setpriv(1) is missing: file modes cannot be enforced")
    probe = tmp_path / "probe"
    probe.write_text("")
    probe.chmod(0o444)
    if subprocess.run([setpriv, DROPPED, "--", "sh", "-c", f": >> {probe}"],
                      stderr=subprocess.DEVNULL).returncode == 0:
        pytest.skip("running as root and unable to drop CAP_DAC_OVERRIDE: modes do not hold")
    wrapper = tmp_path / "quillon-unprivileged"
    wrapper.write_text(f"#!/bin/sh\nexec {setpriv} {DROPPED} -- '{quillon.BINARY}'\n")
    wrapper.chmod(0o755)
    monkeypatch.setattr(quillon, "BINARY", str(wrapper))


READ_ONLY = {
    "file read-only": (lambda db: db, 0o444, 0o644, "attempt to write a readonly database"),
    # The file is writable, but the rollback journal cannot be made next to it.
    "directory read-only": (lambda db: db.parent, 0o555, 0o755,
                            "attempt to write a readonly database"),
}


@pytest.mark.parametrize("endpoint", ENDPOINTS)
@pytest.mark.parametrize("fault", READ_ONLY)
def test_a_read_only_file_still_serves_log_in_but_refuses_writes(unprivileged, site, fault,
                                                                 endpoint):
    target, mode, writable, error = READ_ONLY[fault]
    endpoint = ENDPOINTS[endpoint]
    path = target(site.db)
    path.chmod(mode)
    try:
        reply = endpoint.call(site)
        if endpoint.call is log_in:
            logged_in(site, reply)
            assert error_lines(site) == []
        else:
            endpoint.assert_failed(site, reply, error)
        assert all_rows(site.db) == VALUES
        assert_alive(site)
    finally:
        path.chmod(writable)
    before = error_lines(site)
    endpoint.succeeded(site, endpoint.call(site))
    assert error_lines(site) == before
    assert not site.db.with_name(site.db.name + "-journal").exists()


# A write lock held by another process, as the mail server takes one.

HOLDER = """
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)
con.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.readline()
con.execute("ROLLBACK")
"""


@pytest.mark.parametrize("released_after", [1.0, None])
def test_writes_wait_for_a_lock_held_by_another_process(site, released_after):
    """Released within the busy timeout, every write waits and then succeeds; held longer,
    every write fails, and succeeds once the lock is gone."""
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(site.db)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        with ThreadPoolExecutor(len(WRITES)) as pool:
            started = time.monotonic()
            pending = {name: pool.submit(ENDPOINTS[name].call, site) for name in WRITES}
            if released_after:
                time.sleep(released_after)
                assert not any(future.done() for future in pending.values())
                holder.communicate("\n", timeout=5)
            replies = {name: future.result(timeout=15) for name, future in pending.items()}
            waited = time.monotonic() - started
    finally:
        if holder.poll() is None:
            holder.communicate("\n", timeout=5)

    if not released_after:
        assert waited > 4.5   # the busy timeout, not an immediate refusal
        for name, reply in replies.items():
            assert (reply.status_code, reply.text) == ENDPOINTS[name].failure
        lines = error_lines(site)
        routes = [re.fullmatch(r"\[ERROR\] Failed to (?:query database|insert user) in (\S+) "
                               r"at \d+: database is locked", line).group(1) for line in lines]
        assert sorted(routes) == ["/api/changepass", "/api/deleteacct", "/api/signup"]
        assert all_rows(site.db) == VALUES
        assert_alive(site)
        replies = {name: ENDPOINTS[name].call(site) for name in WRITES}
    for name, reply in replies.items():
        ENDPOINTS[name].succeeded(site, reply)
    assert len(error_lines(site)) == (0 if released_after else 3)
