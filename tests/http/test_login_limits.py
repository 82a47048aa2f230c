"""Failed log-ins: counted per user name and client network, and per name alone at a much larger
budget, so that one attacker cannot keep the owner out; a browser that logged in before carries
a device cookie that gets its owner in during any lock-out; and names are one name in any
letter case, as the mail server folds them."""
import json
import re

import pytest
import requests

import quillon

NAME_LIMIT = "Too many failed log-ins for this name"
COOKIE = re.compile(r"(knowndevice|accountlogin)=[A-Za-z0-9_=-]+\.[A-Za-z0-9_=-]+; Path=/; "
                    r"Expires=[^;]+; Max-Age=(\d+); HttpOnly(; Secure)?; SameSite=Strict")


def site_with(launch, **settings):
    port = quillon.free_port()
    site = launch(port=port, config_text=quillon.json_config(port, loginrate="0", **settings))
    for name in ("alice", "bob"):
        quillon.add_user(site.db_path, name, "bcrypt:" + quillon.bcrypt_hash(name + "'s"))
    return site


def log_in(site, name, password, address, browser=requests):
    """A log-in from client address, reported by the loopback proxy."""
    return browser.post(site.base + "/api/login", data=json.dumps(
        {"username": name, "password": password}), headers={"X-Forwarded-For": address})


def assert_name_limited(reply, retry_after):
    """The per-name 429, with the wait of the bucket that refused (a few seconds less where it
    has refilled since the test's first request)."""
    assert (reply.status_code, reply.text) == (429, NAME_LIMIT)
    assert retry_after - 5 <= int(reply.headers["Retry-After"]) <= retry_after
    assert "Set-Cookie" not in reply.headers


def test_one_network_locks_out_only_itself(launch):
    site = site_with(launch, userloginrate="3/900")
    for i in range(3):
        reply = log_in(site, "alice", "guess", f"2001:db8:1:2::{i + 1}")
        assert (reply.status_code, reply.text) == (403, "Password is incorrect")
    # The attacker's whole /64 is refused, even with the right password...
    assert_name_limited(log_in(site, "alice", "alice's", "2001:db8:1:2:ffff::9"), 300)
    # ...and the owner, from any other network, is not.
    assert log_in(site, "alice", "alice's", "2001:db8:1:3::1").status_code == 200
    assert log_in(site, "alice", "alice's", "203.0.113.5").status_code == 200
    # Names that do not exist count the same; a success gives its token back.
    for i in range(3):
        assert log_in(site, "nobody", "x", "192.0.2.1").status_code == 401
    assert_name_limited(log_in(site, "nobody", "x", "192.0.2.1"), 300)
    replies = [log_in(site, "bob", password, "192.0.2.2")
               for password in ("no", "no", "bob's", "no")]
    assert [r.status_code for r in replies] == [403, 403, 200, 403]
    assert_name_limited(log_in(site, "bob", "no", "192.0.2.2"), 300)


@pytest.mark.parametrize("securecookies, secure", [("", False), ("true", True)])
def test_a_log_in_sets_the_device_cookie(launch, securecookies, secure):
    site = site_with(launch, securecookies=securecookies, devicelifetime="86400")
    assert "Set-Cookie" not in log_in(site, "alice", "wrong", "192.0.2.1").headers
    # Beside it, the log-in cookie that keeps the browser logged in for 12 hours.
    for path, body, status in [
            ("/api/login", json.dumps({"username": "alice", "password": "alice's"}), 200),
            ("/account", {"username": "alice", "password": "alice's"}, 303)]:
        reply = requests.post(site.base + path, data=body, allow_redirects=False)
        assert reply.status_code == status, path
        cookies = [COOKIE.fullmatch(c) for c in reply.raw.headers.getlist("Set-Cookie")]
        assert all(cookies), reply.raw.headers.getlist("Set-Cookie")
        assert sorted((m.group(1), m.group(2), bool(m.group(3))) for m in cookies) == [
            ("accountlogin", "43200", secure), ("knowndevice", "86400", secure)], path


@pytest.mark.parametrize("store", ["in-process", "redis"])
def test_the_owner_with_a_device_cookie_logs_in_during_a_flood(launch, request, store):
    address = request.getfixturevalue("redis_server").address if store == "redis" else ""
    site = site_with(launch, userloginrate="2/900", usernamerate="6/3600", statestore=address)
    owner = requests.Session()
    assert log_in(site, "alice", "alice's", "192.0.2.10", owner).status_code == 200
    assert "knowndevice" in owner.cookies
    # A crowd of addresses, the owner's own among them (a shared NAT, say), fails until the
    # whole name is locked.
    flood = ["192.0.2.10", "198.51.100.1", "198.51.100.2"]
    for address in flood:
        for _ in range(2):
            assert log_in(site, "alice", "guess", address).status_code == 403
    for round_ in range(3):
        for i in range(20):
            assert_name_limited(log_in(site, "alice", "guess", f"203.0.{round_}.{i}"), 600)
        # Another browser, with the right password, from the owner's own network: refused.
        assert_name_limited(log_in(site, "alice", "alice's", "192.0.2.10"), 450)
        # The browser that logged in before, from anywhere.
        for address in ("192.0.2.10", f"203.0.{round_}.99"):
            reply = log_in(site, "alice", "alice's", address, owner)
            assert reply.status_code == 200, address
    # The cookie is alice's only: it does not open a locked bob.
    for address in flood:
        for _ in range(2):
            log_in(site, "bob", "guess", address)
    assert_name_limited(log_in(site, "bob", "bob's", "198.51.100.99", owner), 600)
    # A known device's failures have a budget of their own, the name's per-network one.
    for _ in range(2):
        assert log_in(site, "alice", "typo", "192.0.2.10", owner).status_code == 403
    assert_name_limited(log_in(site, "alice", "alice's", "192.0.2.10", owner), 450)


def test_a_tampered_or_foreign_device_cookie_is_no_way_in(launch):
    site = site_with(launch, userloginrate="1/900", usernamerate="1/3600")
    owner = requests.Session()
    assert log_in(site, "alice", "alice's", "192.0.2.10", owner).status_code == 200
    cookie = owner.cookies["knowndevice"]
    other = site_with(launch, secret="another-secret-key")
    foreign = requests.Session()
    assert log_in(other, "alice", "alice's", "192.0.2.10", foreign).status_code == 200
    assert log_in(site, "alice", "guess", "198.51.100.1").status_code == 403
    for value in (cookie[:3] + ("B" if cookie[3] == "A" else "A") + cookie[4:],
                  foreign.cookies["knowndevice"], cookie.split(".")[0]):
        reply = requests.post(site.base + "/api/login", cookies={"knowndevice": value},
                              data=json.dumps({"username": "alice", "password": "alice's"}))
        assert_name_limited(reply, 3600)
    reply = requests.post(site.base + "/api/login", cookies={"knowndevice": cookie},
                          data=json.dumps({"username": "alice", "password": "alice's"}))
    assert reply.status_code == 200


def test_a_name_in_any_letter_case_is_the_folded_name(launch):
    site = site_with(launch, userloginrate="2/900")
    stored = quillon.stored_value(site.db_path, "alice")
    reply = log_in(site, "ALICE", "alice's", "192.0.2.1")
    assert (reply.status_code, reply.json()) == (200, {"password": stored})
    # Failures as "ALICE" are checked against alice's hash and count in alice's bucket.
    for name in ("ALICE", "Alice"):
        reply = log_in(site, name, "guess", "192.0.2.1")
        assert (reply.status_code, reply.text) == (403, "Password is incorrect")
    assert_name_limited(log_in(site, "alice", "alice's", "192.0.2.1"), 450)

    changed = requests.post(site.base + "/api/changepass", data=json.dumps(
        {"username": "AlIcE", "password": stored, "newpass": "new one"}))
    assert changed.status_code == 200
    assert quillon.stored_value(site.db_path, "alice") == changed.json()["password"]
    deleted = requests.post(site.base + "/api/deleteacct", data=json.dumps(
        {"username": "ALICE", "password": changed.json()["password"]}))
    assert (deleted.status_code, deleted.text) == (200, "Success")
    assert quillon.stored_value(site.db_path, "alice") is None
