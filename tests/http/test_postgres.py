"""The credentials table on a real private PostgreSQL: the endpoints' replies and log lines,
the compare-and-set, the connection pool, a server restart, bad connection settings."""
import json
import re
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

import leak_scan
import quillon
from postgres_server import PASSWORD_ROLE
from test_signup import SIGNUP_TEMPLATE, Visitor

INVALID_JSON = b'{"error":"Invalid JSON"}'


def compact(obj):
    return json.dumps(obj, separators=(",", ":"))


def post(service, path, body):
    return requests.post(service.base + path, data=body if isinstance(body, bytes)
                         else json.dumps(body))


def error_lines(service):
    return [line for line in service.stdout_lines() if line.startswith("[ERROR]")]


class Database:
    """One test's database on the session's server, and a Quillon on it."""

    def __init__(self, server, schema=True):
        self.server = server
        self.name = server.new_database() if schema else server.new_database(schema=None)

    def add_user(self, key, value):
        leak_scan.REGISTRY.public_text(key)
        leak_scan.REGISTRY.secret(leak_scan.STORED_VALUE, value)
        self.server.psql("INSERT INTO passwords (key, value) VALUES (:'k', :'v')", self.name,
                         k=key, v=value)

    def rows(self):
        found = dict(self.server.psql("SELECT key, value FROM passwords", self.name))
        for value in found.values():
            leak_scan.REGISTRY.secret(leak_scan.STORED_VALUE, value)
        return found

    def value(self, key):
        return self.rows().get(key)


def wait_for_rows(db, sql, timeout=20):
    """Polls until sql returns a row on db's server."""
    deadline = time.monotonic() + timeout
    while not db.server.psql(sql, db.name):
        assert time.monotonic() < deadline, f"no row from {sql} in {timeout} s"
        time.sleep(0.05)


def launch_on(launch, dblocation, wait=True, **settings):
    port = quillon.free_port()
    templates = quillon.default_templates()
    templates["signup.html"] = SIGNUP_TEMPLATE
    config = quillon.json_config(port, db=dblocation, dbdriver="postgres",
                                 **{**quillon.NO_LIMITS, **settings})
    return launch(config_text=config, port=port, with_db=False, templates=templates, wait=wait)


@pytest.fixture
def db(postgres_server):
    return Database(postgres_server)


@pytest.fixture
def accounts(launch, db):
    """A service on its own database holding ann (prefixed value), bob (bare hash) and carl
    (another scheme)."""
    service = launch_on(launch, db.server.conninfo(db.name))
    service.db = db
    service.ann = "bcrypt:" + quillon.bcrypt_hash("secret")
    service.bob = quillon.bcrypt_hash("hunter2", prefix=b"2b")
    db.add_user("ann", service.ann)
    db.add_user("bob", service.bob)
    db.add_user("carl", "sha256:abcdef")
    return service


class TestSettings:
    @pytest.mark.parametrize("settings,error", [
        ({"dbdriver": "mysql"}, 'Config.dbdriver = "mysql" ({}): not sqlite3 or postgres'),
        ({"dbdriver": "SQLite3"}, 'Config.dbdriver = "SQLite3" ({}): not sqlite3 or postgres'),
        ({"dbdriver": "postgres", "dbpoolsize": "0"},
         'Config.dbpoolsize = "0" ({}): not a whole number from 1 to 10000'),
        ({"dbdriver": "postgres", "dbpoolsize": "four"},
         'Config.dbpoolsize = "four" ({}): not a whole number from 1 to 10000'),
        ({"dbdriver": "postgres", "dbpoolsize": "-3"},
         'Config.dbpoolsize = "-3" ({}): not a whole number from 1 to 10000'),
    ])
    def test_a_bad_setting_stops_start_up(self, launch, settings, error):
        port = quillon.free_port()
        service = launch(config_text=quillon.json_config(port, **settings), port=port,
                         wait=False)
        assert service.wait_exit() == 1
        origin = f"{service.workdir.resolve() / 'config.json'} line 1"
        assert re.fullmatch(r"\[FATAL\] Error in config file at \d+: "
                            + re.escape(error.format(origin)), service.stdout().strip())

    @pytest.mark.parametrize("driver", ["", "sqlite3"])
    def test_sqlite_is_the_default(self, launch, driver):
        port = quillon.free_port()
        service = launch(config_text=quillon.json_config(port, dbdriver=driver), port=port)
        quillon.add_user(service.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("secret"))
        assert post(service, "/api/login",
                    {"username": "ann", "password": "secret"}).status_code == 200

    def test_the_driver_from_the_environment(self, launch, db):
        port = quillon.free_port()
        service = launch(config_text=quillon.json_config(port, db=db.server.conninfo(db.name)),
                         port=port, with_db=False, env={"CONFIG.DBDRIVER": "postgres"})
        db.add_user("ann", "bcrypt:" + quillon.bcrypt_hash("secret"))
        assert post(service, "/api/login",
                    {"username": "ann", "password": "secret"}).status_code == 200


class TestLogin:
    def test_replies(self, accounts):
        cases = [
            # (body, status, reply body)
            ({"username": "ann", "password": "secret"}, 200, compact({"password": accounts.ann})),
            ({"username": "bob", "password": "hunter2"}, 200, compact({"password": accounts.bob})),
            ({"username": "ann", "password": "Secret"}, 403, "Password is incorrect"),
            ({"username": "carl", "password": "abcdef"}, 403, "Password is incorrect"),
            ({"username": "Ann", "password": "secret"}, 200, compact({"password": accounts.ann})),
            ({"username": "nobody"}, 401, "Invalid username"),
            # Bound, never spliced.
            ({"username": "ann' OR '1'='1", "password": "secret"}, 401, "Invalid username"),
            # PostgreSQL text cannot hold a NUL byte, so no row can have this key.
            ({"username": "ann\u0000", "password": "secret"}, 401, "Invalid username"),
            ({"username": "", "password": "secret"}, 401, "Invalid username"),
        ]
        for body, status, text in cases:
            reply = post(accounts, "/api/login", body)
            assert (reply.status_code, reply.text) == (status, text), body
        for body in [b"", b"[]", b"{bad", b"null", b'{"username":"ann"}']:
            reply = post(accounts, "/api/login", body)
            assert (reply.status_code, reply.content) == (400, INVALID_JSON), body
        assert error_lines(accounts) == []

    def test_a_null_value_is_a_failure(self, launch, postgres_server):
        db = Database(postgres_server, schema=False)
        postgres_server.psql("CREATE TABLE passwords (key TEXT PRIMARY KEY, value TEXT);"
                             "INSERT INTO passwords VALUES ('ann', NULL)", db.name)
        service = launch_on(launch, postgres_server.conninfo(db.name))
        reply = post(service, "/api/login", {"username": "ann", "password": "x"})
        assert (reply.status_code, reply.text) == (500, "Failed to query database")
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/login at \d+: "
                            r"the stored value is NULL and cannot be read as text",
                            error_lines(service)[0])


class TestChanges:
    def test_delete_replies(self, accounts):
        cases = [
            ({"username": "ann", "password": "secret"}, 401),
            ({"username": "ann", "password": accounts.ann[:-1]}, 401),
            ({"username": "ann\u0000", "password": accounts.ann}, 401),
            ({"username": "ANN", "password": accounts.ann}, 200),  # the name folded, as maddy does
            ({"username": "ann", "password": accounts.ann}, 401),
        ]
        for body, status in cases:
            reply = post(accounts, "/api/deleteacct", body)
            assert (reply.status_code, reply.text) == (
                status, "Success" if status == 200 else "Invalid username or password"), body
        assert accounts.db.rows() == {"bob": accounts.bob, "carl": "sha256:abcdef"}
        assert error_lines(accounts) == []

    def test_change_then_use_the_new_value(self, accounts):
        reply = post(accounts, "/api/changepass",
                     {"username": "ann", "password": accounts.ann, "newpass": "secret"})
        assert reply.status_code == 200
        new_value = reply.json()["password"]
        assert new_value != accounts.ann
        assert accounts.db.value("ann") == new_value
        for path in ["/api/changepass", "/api/deleteacct"]:
            stale = post(accounts, path,
                         {"username": "ann", "password": accounts.ann, "newpass": "x"})
            assert (stale.status_code, stale.text) == (401, "Invalid username or password")
        assert post(accounts, "/api/login",
                    {"username": "ann", "password": "secret"}).json() == {"password": new_value}
        long = post(accounts, "/api/changepass",
                    {"username": "ann", "password": new_value, "newpass": "y" * 73})
        assert (long.status_code, long.text) == (500, "Failed to hash password")
        assert accounts.db.value("ann") == new_value

    def test_concurrent_changes_are_a_compare_and_set(self, accounts):
        body = {"username": "ann", "password": accounts.ann}
        with ThreadPoolExecutor(20) as pool:
            replies = list(pool.map(
                lambda i: post(accounts, "/api/changepass", dict(body, newpass=f"new{i}")),
                range(20)))
        assert sorted(r.status_code for r in replies) == [200] + [401] * 19
        winner = next(r for r in replies if r.status_code == 200)
        assert accounts.db.value("ann") == winner.json()["password"]

    def test_a_deletion_racing_changes(self, accounts):
        body = {"username": "ann", "password": accounts.ann}
        with ThreadPoolExecutor(10) as pool:
            replies = list(pool.map(
                lambda i: post(accounts, "/api/deleteacct" if i % 2 else "/api/changepass",
                               dict(body, newpass=f"n{i}")), range(10)))
        assert sorted(r.status_code for r in replies) == [200] + [401] * 9
        winner = next(r for r in replies if r.status_code == 200)
        expected = None if winner.text == "Success" else winner.json()["password"]
        assert accounts.db.value("ann") == expected


class TestSignup:
    def test_new_taken_and_concurrent_names(self, accounts):
        visitor = Visitor(accounts)
        visitor.visit()
        assert (visitor.sign_up("dora", password="pw1").status_code, ) == (200, )
        assert quillon.bcrypt_matches("pw1", accounts.db.value("dora"))
        visitor.visit()
        taken = visitor.sign_up("ann", password="other")
        assert (taken.status_code, taken.text) == (501, "Username taken")
        assert accounts.db.value("ann") == accounts.ann

        visitors = [Visitor(accounts) for _ in range(8)]
        for v in visitors:
            v.visit()
        with ThreadPoolExecutor(8) as pool:
            replies = list(pool.map(lambda v: v.sign_up("eve", password="pw"), visitors))
        assert sorted((r.status_code, r.text) for r in replies) == \
            [(200, "Success")] + [(501, "Username taken")] * 7
        assert error_lines(accounts) == []


class TestFailures:
    def test_a_missing_table(self, launch, postgres_server):
        db = Database(postgres_server, schema=False)
        service = launch_on(launch, postgres_server.conninfo(db.name))
        missing = r': relation "passwords" does not exist'
        for path, body in [("/api/login", {"username": "a", "password": "b"}),
                           ("/api/deleteacct", {"username": "a", "password": "b"}),
                           ("/api/changepass", {"username": "a", "password": "b",
                                                "newpass": "c"})]:
            reply = post(service, path, body)
            assert (reply.status_code, reply.text) == (500, "Failed to query database"), path
            assert re.fullmatch(r"\[ERROR\] Failed to query database in " + path +
                                r" at \d+" + missing, error_lines(service)[-1])
        visitor = Visitor(service)
        visitor.visit()
        reply = visitor.sign_up("dora")
        assert (reply.status_code, reply.text) == (500, "Failed to query database")
        assert re.fullmatch(r"\[ERROR\] Failed to insert user in /api/signup at \d+" + missing,
                            error_lines(service)[-1])
        assert len(error_lines(service)) == 4

    def test_a_wrong_password_in_the_connection_string(self, launch, db):
        password = "right-horse-battery"
        wrong = "Wrong-Staple-9f3c1d"
        db.server.psql(f"CREATE ROLE {PASSWORD_ROLE} LOGIN PASSWORD :'p';"
                       f"GRANT ALL ON passwords TO {PASSWORD_ROLE}", db.name, p=password)
        for value in (password, wrong):
            leak_scan.REGISTRY.secret(leak_scan.PASSWORD, value)
        db.add_user("ann", "bcrypt:" + quillon.bcrypt_hash("secret"))
        right = launch_on(launch, db.server.conninfo(db.name, PASSWORD_ROLE, password))
        assert post(right, "/api/login", {"username": "ann", "password": "secret"}).status_code \
            == 200
        uri = f"postgresql://{PASSWORD_ROLE}:{wrong}@/{db.name}?host={db.server.socket_dir}"
        service = launch_on(launch, uri)
        for _ in range(2):
            reply = post(service, "/api/login", {"username": "ann", "password": "secret"})
            assert (reply.status_code, reply.text) == (500, "Failed to query database")
        lines = error_lines(service)
        assert len(lines) == 2
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/login at \d+: "
                            r"connection to server on socket \".*\" failed: FATAL: password "
                            rf"authentication failed for user \"{PASSWORD_ROLE}\"", lines[0])
        for log in (service.stdout() + service.stderr(), right.stdout() + right.stderr()):
            assert wrong not in log and password not in log

    def test_no_server_at_the_socket(self, launch, tmp_path):
        service = launch_on(launch, f"host={tmp_path} dbname=mail user=quillon")
        reply = post(service, "/api/login", {"username": "ann", "password": "secret"})
        assert (reply.status_code, reply.text) == (500, "Failed to query database")
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/login at \d+: "
                            r"connection to server on socket \".*\" failed: No such file or "
                            r"directory Is the server running locally and accepting connections "
                            r"on that socket\?", error_lines(service)[0])

    def test_a_restart_while_the_pool_is_idle_fails_no_request(self, accounts):
        login = {"username": "ann", "password": "secret"}
        with ThreadPoolExecutor(4) as pool:
            assert set(pool.map(lambda _: post(accounts, "/api/login", login).status_code,
                                range(8))) == {200}
        accounts.db.server.restart()
        # The pooled sessions the restart ended are seen as ended before any statement.
        with ThreadPoolExecutor(4) as pool:
            assert set(pool.map(lambda _: post(accounts, "/api/login", login).status_code,
                                range(8))) == {200}
        assert error_lines(accounts) == []

    def test_a_server_restarted_mid_run(self, accounts):
        login = {"username": "ann", "password": "secret"}
        assert post(accounts, "/api/login", login).status_code == 200
        stop = threading.Event()
        during = []

        def keep_logging_in():
            while not stop.is_set():
                during.append(post(accounts, "/api/login", login).status_code)

        clients = [threading.Thread(target=keep_logging_in) for _ in range(4)]
        for c in clients:
            c.start()
        time.sleep(0.3)
        accounts.db.server.restart()
        time.sleep(0.3)
        stop.set()
        for c in clients:
            c.join()
        assert set(during) <= {200, 500}
        # Every pooled session was ended by the restart; none of them is handed out again.
        for _ in range(8):
            assert post(accounts, "/api/login", login).status_code == 200
        failures = [line for line in error_lines(accounts)
                    if not line.startswith("[ERROR] Failed to query database in /api/login at")]
        assert failures == []
        assert during.count(500) == len(error_lines(accounts))


class TestPool:
    def sessions(self, server):
        return int(server.psql("SELECT count(*) FROM pg_stat_activity "
                               "WHERE application_name = 'quillon'")[0][0])

    def test_connections_are_bounded_and_reused(self, launch, db):
        service = launch_on(launch, db.server.conninfo(db.name), dbpoolsize="3")
        db.add_user("ann", "bcrypt:" + quillon.bcrypt_hash("secret", cost=8))
        with ThreadPoolExecutor(16) as pool:
            replies = list(pool.map(lambda _: post(service, "/api/login",
                                                   {"username": "ann", "password": "secret"}),
                                    range(48)))
        assert [r.status_code for r in replies] == [200] * 48
        assert 1 <= self.sessions(db.server) <= 3

    def test_waiting_for_a_connection_is_bounded(self, launch, db):
        service = launch_on(launch, db.server.conninfo(db.name), dbpoolsize="1")
        db.add_user("ann", "bcrypt:" + quillon.bcrypt_hash("secret"))
        login = {"username": "ann", "password": "secret"}
        # A lock held elsewhere keeps the only connection busy in its look-up for 9 s.
        holder = subprocess.Popen(
            ["psql", "-X", "-q", "-h", str(db.server.socket_dir), "-U", "quillon", "-d",
             db.name, "-c", "BEGIN; LOCK TABLE passwords; SELECT pg_sleep(9); COMMIT;"],
            stdout=subprocess.DEVNULL)
        # Each step waits until the server shows it happened, not for a guessed time: on a
        # loaded machine psql may take a while to start.
        wait_for_rows(db, "SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                          "WHERE c.relname = 'passwords' AND l.mode = 'AccessExclusiveLock' "
                          "AND l.granted")
        with ThreadPoolExecutor(2) as pool:
            first = pool.submit(post, service, "/api/login", login)
            wait_for_rows(db, "SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                              f"AND datname = '{db.name}'")
            start = time.monotonic()
            second = post(service, "/api/login", login)
            waited = time.monotonic() - start
        holder.wait()
        assert (second.status_code, second.text) == (500, "Failed to query database")
        assert 4.8 < waited < 6.5
        assert first.result().status_code == 200
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/login at \d+: "
                            r"timed out waiting for a database connection",
                            error_lines(service)[0])
