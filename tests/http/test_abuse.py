"""Sign-up abuse: one solved challenge buys one account within its lifetime, rate limits per
client (with and without a trusted proxy), reserved user names, the same with two instances
sharing one Redis, and what a down or frozen Redis costs a request. The per-name log-in limits
are in test_login_limits.py."""
import json
import re
import threading
import time

import pytest
import requests

import quillon
import session_cookie
from test_signup import SECRET, SIGNUP_TEMPLATE, Visitor

BADTOKEN = "<p>page badtoken.html</p>"
FATAL = re.compile(r"\[FATAL\] Error in config file at \d+: (.*)")


def signup_site(launch, **settings):
    """A service whose sign-up page shows its token; settings go into the Config section."""
    templates = quillon.default_templates()
    templates["signup.html"] = SIGNUP_TEMPLATE
    port = quillon.free_port()
    return launch(templates=templates, port=port,
                  config_text=quillon.json_config(port, **settings))


def rows(service):
    import sqlite3
    con = sqlite3.connect(service.db_path)
    names = [key for (key,) in con.execute("SELECT key FROM passwords ORDER BY key")]
    con.close()
    return names


def post(service, path, body, cookie=None, headers=None):
    return requests.post(service.base + path, data=json.dumps(body), headers=headers,
                         cookies={"currentsession": cookie} if cookie else None)


def replay(service, visitor, username):
    """The visitor's solved challenge with the cookie of the page, whatever came since."""
    return post(service, "/api/signup", {"unique_token": visitor.token, "captcha": visitor.answer,
                                         "username": username, "password": "pw"},
                cookie=visitor.cookie)


def error_lines(service, message):
    return [line for line in service.stdout_lines() if line.startswith(message)]


# --- One challenge, one account ------------------------------------------------------------

def test_a_solved_challenge_replayed_fifty_times_makes_one_account(launch):
    site = signup_site(launch, signuprate="0")
    visitor = Visitor(site)
    visitor.visit()
    first = replay(site, visitor, "first")
    assert (first.status_code, first.text) == (200, "Success")
    replies = [replay(site, visitor, f"again.{i}") for i in range(50)]
    assert {(r.status_code, r.text) for r in replies} == {(403, BADTOKEN)}
    assert all("Set-Cookie" not in r.headers for r in replies)
    assert rows(site) == ["first"]


def concurrent_double_submit(site, threads=16):
    visitor = Visitor(site)
    visitor.visit()
    barrier = threading.Barrier(threads)
    replies = [None] * threads

    def submit(i):
        barrier.wait()
        replies[i] = replay(site, visitor, f"racer.{i}")

    workers = [threading.Thread(target=submit, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    outcomes = sorted((r.status_code, r.text) for r in replies)
    assert outcomes == [(200, "Success")] + [(403, BADTOKEN)] * (threads - 1)
    assert len(rows(site)) == 1


def test_of_concurrent_submits_with_one_cookie_exactly_one_signs_up(launch):
    concurrent_double_submit(signup_site(launch, signuprate="0"))


def test_of_concurrent_submits_with_one_cookie_exactly_one_signs_up_on_redis(launch,
                                                                             redis_server):
    concurrent_double_submit(signup_site(launch, signuprate="0",
                                         statestore=redis_server.address))


@pytest.mark.parametrize("lifetime, age, status", [
    ("", 1790, 200),      # the default lifetime is 1800 s
    ("", 1830, 403),
    ("60", 30, 200),
    ("60", 90, 403),
])
def test_a_challenge_older_than_its_lifetime_is_refused(launch, lifetime, age, status):
    site = signup_site(launch, challengelifetime=lifetime)
    visitor = Visitor(site)
    visitor.visit()
    # The same challenge in a cookie saved age seconds ago.
    visitor.cookie = session_cookie.encode(SECRET, {"captcha": visitor.answer,
                                                    "id": visitor.token}, int(time.time()) - age)
    assert replay(site, visitor, "late").status_code == status
    assert rows(site) == (["late"] if status == 200 else [])


def test_a_lifetime_of_one_second_ends_the_challenge_in_real_time(launch):
    site = signup_site(launch, challengelifetime="1")
    visitor = Visitor(site)
    visitor.visit()
    time.sleep(2.1)
    assert (replay(site, visitor, "slow").status_code, rows(site)) == (403, [])


# --- Rate limits ---------------------------------------------------------------------------

def get_signup(service, headers=None):
    return requests.get(service.base + "/signup", headers=headers)


LIMITS = [
    # setting, the requests that share its bucket in turn
    ("challengerate", [lambda s, h: get_signup(s, h)]),
    ("signuprate", [lambda s, h: post(s, "/api/signup", {}, headers=h)]),
    ("loginrate", [lambda s, h: post(s, "/api/login", {}, headers=h),
                   lambda s, h: post(s, "/api/changepass", {}, headers=h),
                   lambda s, h: post(s, "/api/deleteacct", {}, headers=h)]),
]


def assert_limited(reply, retry_after, slack=0):
    """A 429 whose Retry-After is retry_after, or up to slack seconds less where the bucket
    has refilled for that long since the test's first request."""
    assert (reply.status_code, reply.text) == (429, "Too many requests")
    assert reply.reason == "Too Many Requests"
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert retry_after - slack <= int(reply.headers["Retry-After"]) <= retry_after
    assert "Set-Cookie" not in reply.headers


@pytest.mark.parametrize("setting, requests_", LIMITS, ids=[name for name, _ in LIMITS])
def test_each_limit_answers_429_with_retry_after_per_client(launch, setting, requests_):
    site = signup_site(launch, **{setting: "2/600"})
    for proxy in ({}, {"X-Forwarded-For": "198.51.100.7"}):
        # Two requests pass (across the routes of the bucket), the third is refused.
        for i in range(2):
            assert requests_[i % len(requests_)](site, proxy).status_code != 429
        for send in requests_:
            assert_limited(send(site, proxy), 300)  # one token per 300 s
    # The trusted proxy (127.0.0.1) reports another client each time: each has its own bucket.
    other = {"X-Forwarded-For": "198.51.100.7, 203.0.113.9"}
    assert requests_[0](site, other).status_code != 429
    # Only X-Forwarded-For is read: a Forwarded header is the client's own words.
    assert_limited(requests_[0](site, {"Forwarded": "for=192.0.2.60"}), 300)
    # An IPv6 client counts per /48 for sign-ups and challenges, per /64 for log-ins.
    second = "2001:db8:1:2:aaaa::1" if setting == "loginrate" else "2001:db8:1:ffff::1"
    assert requests_[0](site, {"X-Forwarded-For": "2001:db8:1:2::1"}).status_code != 429
    assert requests_[0](site, {"X-Forwarded-For": "2001:db8:1:2::ffff"}).status_code != 429
    assert_limited(requests_[0](site, {"X-Forwarded-For": second}), 300)
    assert requests_[0](site, {"X-Forwarded-For": "2001:db8:2::1"}).status_code != 429


@pytest.mark.parametrize("setting, requests_", LIMITS, ids=[name for name, _ in LIMITS])
def test_without_trusted_proxies_the_forwarding_header_is_ignored(launch, setting, requests_):
    site = signup_site(launch, trustedproxies="none", **{setting: "2/600"})
    for i in range(2):
        header = {"X-Forwarded-For": f"198.51.100.{i}"}
        assert requests_[i % len(requests_)](site, header).status_code != 429
    assert_limited(requests_[0](site, {"X-Forwarded-For": "198.51.100.99"}), 300)


def test_a_limited_request_does_no_work(launch):
    site = signup_site(launch, signuprate="1/600", loginrate="1/600")
    quillon.add_user(site.db_path, "frank", "bcrypt:" + quillon.bcrypt_hash("right"))
    visitor = Visitor(site)
    visitor.visit()
    assert post(site, "/api/signup", {}).status_code == 400
    assert post(site, "/api/login", {"username": "frank", "password": "right"}).status_code == 200
    # A solved challenge and the right password, refused before they are looked at.
    assert_limited(replay(site, visitor, "limited"), 600)
    assert_limited(post(site, "/api/login", {"username": "frank", "password": "right"}), 600)
    assert_limited(post(site, "/api/changepass", {"username": "frank", "password": "x",
                                                   "newpass": "y"}), 600)
    assert rows(site) == ["frank"]


def test_with_the_defaults_one_address_gets_five_signup_requests_a_day(launch):
    site = signup_site(launch)
    replies = [post(site, "/api/signup", {}) for _ in range(6)]
    assert [r.status_code for r in replies] == [400] * 5 + [429]
    assert_limited(replies[-1], 17280)


def test_one_network_gets_one_budget_however_it_writes_its_address(launch):
    """A /48 is one client of the challenge limit, and 6to4 and NAT64 addresses are the IPv4
    client they carry."""
    site = signup_site(launch, challengerate="2/600")

    def page(client):
        return get_signup(site, {"X-Forwarded-For": client}).status_code

    # 2 of a /48's 65,536 /64s spend its budget; a third is refused, another /48 is not.
    assert [page("2001:db8:7:1::1"), page("2001:db8:7:2::1")] == [200, 200]
    assert page("2001:db8:7:ffff::9") == 429
    assert page("2001:db8:8::1") == 200
    # One IPv4 holder, three ways of writing it.
    assert [page("192.0.2.44"), page("2002:c000:22c::1")] == [200, 200]
    assert page("2002:c000:22c:ffff::1") == 429
    assert page("64:ff9b::c000:22c") == 429
    # A NAT64 client is its IPv4 host, not one bucket for everyone behind the translator.
    assert page("64:ff9b::c633:6401") == 200
    # The prefix is a setting.
    wide = signup_site(launch, challengerate="1/600", ipv6prefix="64")
    assert get_signup(wide, {"X-Forwarded-For": "2001:db8:7:1::1"}).status_code == 200
    assert get_signup(wide, {"X-Forwarded-For": "2001:db8:7:2::1"}).status_code == 200


def test_with_forwardedheader_forwarded_only_forwarded_names_the_client(launch):
    site = signup_site(launch, challengerate="1/600", forwardedheader="forwarded")
    assert get_signup(site, {"Forwarded": "for=192.0.2.70"}).status_code == 200
    # The client's own X-Forwarded-For, passed through by a proxy that writes Forwarded,
    # does not make it another client.
    assert get_signup(site, {"Forwarded": "for=192.0.2.70",
                             "X-Forwarded-For": "198.51.100.70"}).status_code == 429


def test_an_ipv6_peer_is_read_and_trusted_as_a_proxy(launch):
    """The peer [::1] is the default's trusted proxy, so its header names each client."""
    port = quillon.free_port()
    service = launch(port=port, wait=False, config_text=quillon.json_config(
        port, host="[::1]", challengerate="1/600"))
    base = f"http://[::1]:{port}"
    deadline = time.monotonic() + 15
    while True:
        try:
            requests.get(base + "/", timeout=1)
            break
        except requests.ConnectionError:
            assert time.monotonic() < deadline and service.proc.poll() is None
            time.sleep(0.05)
    for address in ("198.51.100.1", "198.51.100.2"):
        reply = requests.get(base + "/signup", headers={"X-Forwarded-For": address})
        assert reply.status_code == 200
    assert_limited(requests.get(base + "/signup", headers={"X-Forwarded-For": "198.51.100.1"}),
                   600)


# --- Reserved names ------------------------------------------------------------------------

@pytest.mark.parametrize("reserved, refused, accepted", [
    ("", ["postmaster", "Postmaster", "ADMIN", "aBuSe", "hostmaster", "webmaster",
          "administrator", "mailerdaemon", "root",
          "post.master", "postmaster.", "ad.min"],  # a full stop makes no other name
     "post.office"),
    ("ops, Billing", ["ops", "OPS", "billing"], "postmaster"),
    ("none", [], "admin"),
])
def test_reserved_names_are_invalid_in_any_letter_case(launch, reserved, refused, accepted):
    site = signup_site(launch, signuprate="0", reservednames=reserved)
    visitor = Visitor(site)
    for name in refused:
        visitor.visit()  # a refused name spends its challenge
        reply = visitor.sign_up(name)
        assert (reply.status_code, reply.text) == (402, "Invalid username"), name
    visitor.visit()
    assert (visitor.sign_up(accepted).status_code, rows(site)) == (200, [accepted])


# --- Settings ------------------------------------------------------------------------------

@pytest.mark.parametrize("key, value, why", [
    ("signuprate", "10/0", "not a rate (want N/S: N requests per S seconds, whole numbers, "
                           "S at least 1; or 0 for no limit)"),
    ("challengerate", "many", "not a rate"),
    ("loginrate", "-1/60", "not a rate"),
    ("userloginrate", "5", "not a rate"),
    ("usernamerate", "5 / 60", "not a rate"),
    ("devicelifetime", "90d", "not a whole number from 1 to 4294967295"),
    ("challengelifetime", "0", "not a whole number from 1 to 4294967295"),
    ("challengelifetime", "1.5", "not a whole number"),
    ("trustedproxies", "10.0.0.1/8", '"10.0.0.1/8" is not an address'),
    ("ipv6prefix", "128", "not a whole number from 32 to 64"),
    ("forwardedheader", "x-real-ip", "not a header"),
    ("reservednames", "admin root", '"admin root" is not a user name'),
    ("statestore", "http://localhost", 'cannot read the state store address "http://localhost"'),
])
def test_a_bad_setting_ends_start_up_with_status_1(launch, key, value, why):
    """One [FATAL] line naming the key, the value and where it was set, then why."""
    port = quillon.free_port()
    for how in ("file", "environment"):
        config = quillon.json_config(port, **({key: value} if how == "file" else {}))
        env = {f"CONFIG.{key.upper()}": value} if how == "environment" else None
        service = launch(port=port, config_text=config, env=env, start=False,
                         templates={"index.html": "x"})
        service.start(wait=False)
        assert service.wait_exit() == 1, how
        lines = service.stdout_lines()
        assert len(lines) == 1 and FATAL.fullmatch(lines[0]), lines
        origin = (f"{service.workdir.resolve() / 'config.json'} line 1" if how == "file"
                  else f"environment variable CONFIG.{key.upper()}")
        error = f'Config.{key} = "{value}" ({origin}): {why}'
        assert FATAL.fullmatch(lines[0]).group(1).startswith(error), lines[0]


# --- Redis ---------------------------------------------------------------------------------

def test_two_instances_on_one_redis_share_challenges_and_buckets(launch, redis_server):
    one = signup_site(launch, signuprate="0", statestore=redis_server.address)
    two = signup_site(launch, signuprate="0", statestore=redis_server.address,
                      challengerate="2/600")
    # The same secret: a cookie of one is good on the other.
    visitor = Visitor(one)
    visitor.visit()
    assert replay(one, visitor, "on.one").status_code == 200
    assert (replay(two, visitor, "on.two").text, rows(two)) == (BADTOKEN, [])
    visitor.visit()
    assert replay(two, visitor, "on.two").status_code == 200
    assert replay(one, visitor, "on.one.again").status_code == 403

    # One client's pages on two instances with the same rate drain one bucket.
    three = signup_site(launch, statestore=redis_server.address, challengerate="2/600")
    client = {"X-Forwarded-For": "198.51.100.77"}
    assert get_signup(two, client).status_code == 200
    assert get_signup(three, client).status_code == 200
    assert_limited(get_signup(two, client), 300)
    assert_limited(get_signup(three, client), 300)


def test_with_redis_down_signup_fails_closed_and_logins_go_on(launch, redis_server):
    site = signup_site(launch, statestore=redis_server.address, userloginrate="1/900")
    quillon.add_user(site.db_path, "gina", "bcrypt:" + quillon.bcrypt_hash("right"))
    visitor = Visitor(site)
    visitor.visit()
    redis_server.stop()

    reply = visitor.sign_up("while.down")
    assert (reply.status_code, reply.text) == (500, "Failed to reach state store")
    # The limits of the other routes are skipped: more failures than userloginrate allows.
    for _ in range(3):
        assert post(site, "/api/login", {"username": "gina", "password": "no"}).status_code == 403
    assert post(site, "/api/login", {"username": "gina", "password": "right"}).status_code == 200
    assert get_signup(site).status_code == 200
    assert rows(site) == ["gina"]

    failed = error_lines(site, "[ERROR] Failed to reach state store in /api/signup at")
    assert len(failed) == 1 and re.fullmatch(
        r"\[ERROR\] Failed to reach state store in /api/signup at \d+: redis: .+", failed[0])
    skipped = error_lines(site, "[ERROR] State store unreachable, limits skipped at")
    assert len(skipped) == 1 and re.fullmatch(
        r"\[ERROR\] State store unreachable, limits skipped at \d+: redis: .+", skipped[0])

    # Back up: sign-ups work again without a restart.
    redis_server.start()
    visitor.visit()
    assert visitor.sign_up("after.down").status_code == 200


def timed(call):
    start = time.monotonic()
    reply = call()
    return reply, time.monotonic() - start


def test_with_redis_frozen_a_request_waits_one_budget_in_all(launch, redis_server):
    # A log-in makes three store calls (its client's bucket, the name's bucket, the refund):
    # a Redis that accepts but never answers must cost it about 1.5 s in all, not per call.
    site = signup_site(launch, statestore=redis_server.address)
    stored = "bcrypt:" + quillon.bcrypt_hash("right")
    quillon.add_user(site.db_path, "hana", stored)
    login = {"username": "hana", "password": "right"}
    visitor = Visitor(site)
    visitor.visit()
    redis_server.pause()
    try:
        logged_in, login_s = timed(lambda: post(site, "/api/login", login))
        page, page_s = timed(lambda: get_signup(site))
        signed_up, signup_s = timed(lambda: visitor.sign_up("while.frozen"))
    finally:
        redis_server.resume()
    took = f"log-in {login_s:.3f} s, page {page_s:.3f} s, sign-up {signup_s:.3f} s"
    print("with Redis frozen:", took)
    assert (logged_in.status_code, logged_in.json()) == (200, {"password": stored})
    assert page.status_code == 200 and 'name="unique_token"' in page.text
    assert (signed_up.status_code, signed_up.text) == (500, "Failed to reach state store")
    assert max(login_s, page_s, signup_s) < 2.0, took

    timeout = r"redis: no reply within 1000 ms"  # each request's first call waits in full
    skipped = error_lines(site, "[ERROR] State store unreachable, limits skipped at")
    assert len(skipped) == 1 and re.fullmatch(
        r"\[ERROR\] State store unreachable, limits skipped at \d+: " + timeout, skipped[0])
    failed = error_lines(site, "[ERROR] Failed to reach state store in /api/signup at")
    assert len(failed) == 1 and re.fullmatch(
        r"\[ERROR\] Failed to reach state store in /api/signup at \d+: " + timeout, failed[0])

    # Thawed, the same challenge still signs up: the refused attempt never spent it.
    reply = visitor.sign_up("after.thaw")
    assert (reply.status_code, reply.text) == (200, "Success")
    assert post(site, "/api/login", login).status_code == 200
    assert rows(site) == ["after.thaw", "hana"]
