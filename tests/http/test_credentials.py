"""Log-in, password change and account deletion against a real credentials file."""
import json
import re
import sqlite3
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

import quillon

INVALID_JSON = b'{"error":"Invalid JSON"}'
NOT_OBJECTS = [b"", b"[]", b'"ann"', b"5", b"{bad", b'{"username": "ann"', b"true"]


@pytest.fixture
def accounts(service):
    """The service with three accounts: ann (prefixed value), bob (bare hash), carl (another
    scheme)."""
    service.ann = "bcrypt:" + quillon.bcrypt_hash("secret")
    service.bob = quillon.bcrypt_hash("hunter2", prefix=b"2b")
    quillon.add_user(service.db_path, "ann", service.ann)
    quillon.add_user(service.db_path, "bob", service.bob)
    quillon.add_user(service.db_path, "carl", "sha256:abcdef")
    return service


def post(service, path, body, **kwargs):
    data = body if isinstance(body, bytes) else json.dumps(body)
    return requests.post(service.base + path, data=data, **kwargs)


def error_lines(service):
    return [line for line in service.stdout_lines() if line.startswith("[ERROR]")]


class TestLogin:
    def test_replies(self, accounts):
        cases = [
            # (body, status, reply body)
            ({"username": "ann", "password": "secret"}, 200,
             json.dumps({"password": accounts.ann}, separators=(",", ":"))),
            # A bare hash without the scheme prefix is answered as stored.
            ({"username": "bob", "password": "hunter2"}, 200,
             json.dumps({"password": accounts.bob}, separators=(",", ":"))),
            ({"username": "ann", "password": "secret", "extra": [1]}, 200, None),
            ({"username": "ann", "password": "Secret"}, 403, "Password is incorrect"),
            ({"username": "carl", "password": "abcdef"}, 403, "Password is incorrect"),
            # The name as the mail server matches it: in lower case.
            ({"username": "ANN", "password": "secret"}, 200,
             json.dumps({"password": accounts.ann}, separators=(",", ":"))),
            # The password is read only for a known user.
            ({"username": "nobody"}, 401, "Invalid username"),
            ({"username": "nobody", "password": 5}, 401, "Invalid username"),
        ]
        for body, status, text in cases:
            reply = post(accounts, "/api/login", body)
            assert reply.status_code == status, body
            if text is not None:
                assert reply.text == text, body
            expected_type = "application/json" if status == 200 else "text/plain"
            assert reply.headers["Content-Type"] == expected_type + "; charset=utf-8"
            # A log-in sets the device cookie, and nothing else does.
            cookie = reply.headers.get("Set-Cookie", "")
            assert cookie.startswith("knowndevice=") if status == 200 else cookie == "", body
        assert error_lines(accounts) == []

    def test_bodies_that_are_not_objects(self, accounts):
        for body in NOT_OBJECTS:
            reply = post(accounts, "/api/login", body, headers={"Content-Type": "text/plain"})
            assert reply.status_code == 400, body
            assert reply.content == INVALID_JSON, body
            assert reply.headers["Content-Type"] == "application/json; charset=utf-8"

    @pytest.mark.parametrize("body", [
        {"username": 5, "password": "secret"},   # not a string
        {},                                       # no user name
        None,                                     # JSON null: an object with no fields
        {"username": "ann"},                      # a known user without a password
        {"username": "ann", "password": None},
    ])
    def test_unusable_fields_get_invalid_json(self, accounts, body):
        reply = post(accounts, "/api/login", body)
        assert reply.status_code == 400
        assert reply.content == INVALID_JSON

    def test_the_content_type_is_not_looked_at(self, accounts):
        reply = requests.post(accounts.base + "/api/login",
                              data=b'{"username":"ann","password":"secret"} and more',
                              headers={"Content-Type": "application/x-www-form-urlencoded"})
        assert reply.status_code == 200

    def test_a_missing_database_file(self, launch):
        port = quillon.free_port()
        service = launch(config_text=quillon.json_config(port, db="absent.db"), port=port)
        reply = post(service, "/api/login", {"username": "ann", "password": "x"})
        assert (reply.status_code, reply.text) == (500, "Failed to query database")
        assert not (service.workdir / "absent.db").exists()  # never made beside the real one
        lines = error_lines(service)
        assert len(lines) == 1
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/login at \d+: "
                            r"unable to open database file", lines[0])

    def test_an_empty_location(self, launch):
        port = quillon.free_port()
        service = launch(config_text=quillon.json_config(port, db=None), port=port)
        reply = post(service, "/api/login", {"username": "ann", "password": "x"})
        assert (reply.status_code, reply.text) == (500, "Failed to query database")

    def test_a_null_value_is_a_failure(self, launch):
        service = launch(with_db=False)
        con = sqlite3.connect(service.db_path)
        con.execute("CREATE TABLE passwords (key TEXT PRIMARY KEY, value TEXT)")
        con.execute("INSERT INTO passwords VALUES ('ann', NULL)")
        con.commit()
        con.close()
        reply = post(service, "/api/login", {"username": "ann", "password": "x"})
        assert (reply.status_code, reply.text) == (500, "Failed to query database")
        assert len(error_lines(service)) == 1

    def test_values_from_an_independent_bcrypt(self, service):
        users = {}
        for prefix in [b"2a", b"2b", b"2y"]:
            for cost in range(4, 13):
                password = f"pä{prefix.decode()}{cost}"
                hashed = quillon.bcrypt_hash(password, cost=cost,
                                             prefix=b"2b" if prefix == b"2y" else prefix)
                if prefix == b"2y":
                    hashed = "$2y$" + hashed[4:]
                name = f"u{prefix.decode()}{cost}"
                users[name] = password
                quillon.add_user(service.db_path, name, "bcrypt:" + hashed)
        for name, password in users.items():
            assert post(service, "/api/login",
                        {"username": name, "password": password}).status_code == 200, name
            assert post(service, "/api/login",
                        {"username": name, "password": password + "!"}).status_code == 403, name

    def test_only_the_first_72_bytes_count(self, service):
        password = "x" * 72
        quillon.add_user(service.db_path, "long", "bcrypt:" + quillon.bcrypt_hash(password))
        reply = post(service, "/api/login", {"username": "long", "password": password + "more"})
        assert reply.status_code == 200


class TestDeleteAccount:
    def test_replies(self, accounts):
        cases = [
            ({"username": "ann", "password": "secret"}, 401),  # the clear password is no proof
            ({"username": "ann", "password": accounts.ann[:-1]}, 401),
            ({"username": "ANN", "password": accounts.ann}, 200),  # the name folded, as maddy does
            ({"username": "ann", "password": accounts.ann}, 401),  # already gone
        ]
        for body, status in cases:
            reply = post(accounts, "/api/deleteacct", body)
            assert reply.status_code == status, body
            assert reply.text == ("Success" if status == 200 else "Invalid username or password")
        assert quillon.stored_value(accounts.db_path, "ann") is None
        assert quillon.stored_value(accounts.db_path, "bob") == accounts.bob
        assert error_lines(accounts) == []

    @pytest.mark.parametrize("body", NOT_OBJECTS + [b"null", b'{"username":"ann"}',
                                                    b'{"password":"x","username":7}'])
    def test_bad_bodies(self, accounts, body):
        reply = post(accounts, "/api/deleteacct", body)
        assert reply.status_code == 400
        assert reply.content == INVALID_JSON
        assert quillon.stored_value(accounts.db_path, "ann") == accounts.ann

    def test_a_failing_statement(self, launch):
        service = launch(with_db=False)
        service.db_path.touch()  # a database without the table
        reply = post(service, "/api/deleteacct", {"username": "a", "password": "b"})
        assert (reply.status_code, reply.text) == (500, "Failed to query database")
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/deleteacct at \d+: "
                            r"no such table: passwords", error_lines(service)[0])


class TestChangePassword:
    def test_change_then_use_the_new_value(self, accounts):
        reply = post(accounts, "/api/changepass",
                     {"username": "ann", "password": accounts.ann, "newpass": "secret"})
        assert reply.status_code == 200
        assert reply.headers["Content-Type"] == "application/json; charset=utf-8"
        new_value = reply.json()["password"]
        # The same password again still gets a fresh salt, and the row holds the new value.
        assert new_value != accounts.ann
        assert re.fullmatch(r"bcrypt:\$2a\$10\$[./A-Za-z0-9]{53}", new_value)
        assert quillon.stored_value(accounts.db_path, "ann") == new_value
        assert quillon.bcrypt_matches("secret", new_value)
        # The old value is no proof any more, for either endpoint.
        for path in ["/api/changepass", "/api/deleteacct"]:
            stale = post(accounts, path,
                         {"username": "ann", "password": accounts.ann, "newpass": "x"})
            assert (stale.status_code, stale.text) == (401, "Invalid username or password")
        login = post(accounts, "/api/login", {"username": "ann", "password": "secret"})
        assert login.json() == {"password": new_value}
        assert post(accounts, "/api/deleteacct",
                    {"username": "ann", "password": new_value}).status_code == 200

    @pytest.mark.parametrize("newpass,status", [
        ("", 402),  # never a password, whatever the rules
        ("y" * 72, 200),
        ("€" * 24, 200),   # 72 bytes
        ("y" * 73, 500),
        ("€" * 25, 500),   # 75 bytes
    ])
    def test_password_lengths(self, accounts, newpass, status):
        reply = post(accounts, "/api/changepass",
                     {"username": "ann", "password": accounts.ann, "newpass": newpass})
        assert reply.status_code == status
        if status == 200:
            assert quillon.bcrypt_matches(newpass, reply.json()["password"])
        elif status == 402:
            assert reply.text == "Password is empty: choose a password"
            assert quillon.stored_value(accounts.db_path, "ann") == accounts.ann
            assert error_lines(accounts) == []
        else:
            assert reply.text == "Failed to hash password"
            assert quillon.stored_value(accounts.db_path, "ann") == accounts.ann
            assert re.fullmatch(r"\[ERROR\] Failed to hash password in /api/changepass at \d+ "
                                r"bcrypt: password length exceeds 72 bytes",
                                error_lines(accounts)[0])

    def test_a_long_new_password_fails_before_the_names_are_read(self, accounts):
        reply = post(accounts, "/api/changepass", {"newpass": "z" * 80})
        assert (reply.status_code, reply.text) == (500, "Failed to hash password")

    @pytest.mark.parametrize("body", NOT_OBJECTS + [b"null", b'{"username":"ann"}',
                                                    b'{"newpass":"x","username":"ann"}'])
    def test_bad_bodies(self, accounts, body):
        reply = post(accounts, "/api/changepass", body)
        assert reply.status_code == 400
        assert reply.content == INVALID_JSON
        assert quillon.stored_value(accounts.db_path, "ann") == accounts.ann

    def test_concurrent_changes_are_a_compare_and_set(self, accounts):
        body = {"username": "ann", "password": accounts.ann}

        def change(i):
            return post(accounts, "/api/changepass", dict(body, newpass=f"new{i}"))

        with ThreadPoolExecutor(20) as pool:
            replies = list(pool.map(change, range(20)))
        winners = [r for r in replies if r.status_code == 200]
        assert len(winners) == 1
        assert sorted(r.status_code for r in replies) == [200] + [401] * 19
        assert quillon.stored_value(accounts.db_path, "ann") == winners[0].json()["password"]


def hold_write_lock(db_path, seconds, locked):
    con = sqlite3.connect(db_path, isolation_level=None, timeout=0)
    con.execute("BEGIN EXCLUSIVE")
    locked.set()
    time.sleep(seconds)
    con.execute("ROLLBACK")
    con.close()


@pytest.mark.parametrize("held,status", [(1, 200), (7, 500)])
def test_a_locked_database_is_waited_for_up_to_5_seconds(accounts, held, status):
    locked = threading.Event()
    holder = threading.Thread(target=hold_write_lock, args=(accounts.db_path, held, locked))
    holder.start()
    locked.wait()
    start = time.monotonic()
    reply = post(accounts, "/api/login", {"username": "ann", "password": "secret"})
    elapsed = time.monotonic() - start
    holder.join()
    assert reply.status_code == status
    if status == 200:
        assert 0.8 < elapsed < 4
    else:
        assert reply.text == "Failed to query database"
        assert 4.8 < elapsed < 6.5
        assert re.fullmatch(r"\[ERROR\] Failed to query database in /api/login at \d+: "
                            r"database is locked", error_lines(accounts)[0])
