"""The sign-up page and the sign-up request: session cookie, form token, captcha, new rows."""
import base64
import json
import re
import struct
import time

import pytest
import requests

import quillon
import session_cookie

SECRET = "test-secret-key-of-thirty-two-bytes"
ALPHABET = set("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNOPQRSTUVWXYZ23456789")
SIGNUP_TEMPLATE = ('<img src="data:image/png;base64,{{.captcha_image}}">'
                   '<input name="unique_token" value="{{.unique_token}}">')


@pytest.fixture
def site(launch):
    templates = quillon.default_templates()
    templates["signup.html"] = SIGNUP_TEMPLATE
    return launch(templates=templates)


class Visitor:
    """One browser: its own cookies, a sign-up page visit, and sign-up posts."""

    def __init__(self, service):
        self.service = service
        self.http = requests.Session()

    def visit(self):
        reply = self.http.get(self.service.base + "/signup")
        assert reply.status_code == 200, reply.text
        self.page = reply
        self.token = re.search(r'name="unique_token" value="([^"]*)"', reply.text).group(1)
        self.image = re.search(r"base64,([^\"]*)\"", reply.text).group(1)
        self.cookie = self.http.cookies["currentsession"]
        _, values = session_cookie.decode(SECRET, self.cookie)
        self.answer = values["captcha"]
        assert values["id"] == self.token
        return reply

    def sign_up(self, username, password="pw", token=None, answer=None, **extra):
        body = {"unique_token": self.token if token is None else token,
                "captcha": self.answer if answer is None else answer,
                "username": username, "password": password, **extra}
        return self.http.post(self.service.base + "/api/signup", data=json.dumps(body))


def error_lines(service):
    return [line for line in service.stdout_lines() if line.startswith("[ERROR]")]


class TestSignupPage:
    def test_page_token_image_and_cookie(self, site):
        visitor = Visitor(site)
        reply = visitor.visit()
        assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
        assert len(visitor.token) == 512 and set(visitor.token) <= ALPHABET
        assert re.fullmatch(r"[A-Za-z0-9]{6}", visitor.answer)
        # The image: bare standard base64 of a 500 by 100 PNG.
        assert len(visitor.image) % 4 == 0 and "\n" not in visitor.image
        png = base64.b64decode(visitor.image, validate=True)
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert struct.unpack(">II", png[16:24]) == (500, 100)
        # One cookie, HttpOnly and SameSite=Strict and no other attribute.
        header = reply.headers["Set-Cookie"]
        assert re.fullmatch(r"currentsession=[A-Za-z0-9_=-]+; HttpOnly; SameSite=Strict", header)

    def test_every_visit_is_a_new_challenge(self, site):
        visitor = Visitor(site)
        visitor.visit()
        first = (visitor.token, visitor.cookie)
        visitor.visit()
        assert visitor.token != first[0] and visitor.cookie != first[1]
        # Only the latest page's token counts.
        assert visitor.sign_up("late", token=first[0]).status_code == 403
        assert visitor.sign_up("late").status_code == 200

    @pytest.mark.parametrize("tamper,reason", [
        (lambda c: c[:10] + ("A" if c[10] != "A" else "B") + c[11:],
         "(the value is not valid|base64 decode failed)"),
        # A minute past the 30 days: the service reads a coarser clock, which may lag this one.
        (lambda c: session_cookie.encode(SECRET, {"id": "x", "captcha": "y"},
                                         int(time.time()) - 2592000 - 60), "expired timestamp"),
        (lambda c: "A" * 4100, "the value is too long"),
        (lambda c: session_cookie.encode("another secret", {"id": "x"}, int(time.time())),
         "the value is not valid"),
    ])
    def test_a_refused_cookie_is_reported_and_served_as_a_first_visit(self, site, tamper, reason):
        visitor = Visitor(site)
        visitor.visit()
        bad = tamper(visitor.cookie)
        visitor.http.cookies.clear()
        reply = requests.get(site.base + "/signup", cookies={"currentsession": bad})
        assert reply.status_code == 200
        lines = site.stderr().splitlines()
        assert len(lines) == 1
        assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[sessions\] ERROR! " + reason + ".*",
                            lines[0]), lines[0]
        # Pages that never use the session never look at the cookie.
        requests.get(site.base + "/success", cookies={"currentsession": bad})
        assert len(site.stderr().splitlines()) == 1

    def test_no_cookie_logs_nothing(self, site):
        Visitor(site).visit()
        assert site.stderr() == ""

    def test_an_empty_secret_never_serves_a_page_it_cannot_save(self, launch):
        # It stops the start, so no sign-up page fails on it later.
        port = quillon.free_port()
        service = launch(config_text=quillon.json_config(port, secret=""), port=port, wait=False)
        assert service.wait_exit() == 1
        assert "Config.secretkey: empty" in service.stdout()

class TestSignup:
    def test_the_whole_flow(self, site):
        visitor = Visitor(site)
        visitor.visit()
        reply = visitor.sign_up("new.user", password="correct horse")
        assert (reply.status_code, reply.text) == (200, "Success")
        header = reply.headers["Set-Cookie"]
        assert re.fullmatch(r"currentsession=[A-Za-z0-9_=-]+; Path=/; Expires=[A-Z][a-z]{2}, "
                            r"\d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT; Max-Age=2592000; HttpOnly",
                            header)
        expires = re.search(r"Expires=([^;]+)", header).group(1)
        ahead = time.mktime(time.strptime(expires, "%a, %d %b %Y %H:%M:%S GMT")) - time.mktime(
            time.gmtime())
        assert abs(ahead - 2592000) < 10
        # The challenge ended in the cookie sent back.
        _, values = session_cookie.decode(SECRET, visitor.http.cookies["currentsession"])
        assert values == {}
        stored = quillon.stored_value(site.db_path, "new.user")
        assert quillon.bcrypt_matches("correct horse", stored)
        login = requests.post(site.base + "/api/login",
                              data=json.dumps({"username": "new.user", "password": "correct horse"}))
        assert login.json() == {"password": stored}
        # The same cookie, token and answer again: the challenge is over.
        again = visitor.sign_up("other.user")
        assert again.status_code == 403
        assert again.text == "<p>page badtoken.html</p>"
        assert error_lines(site) == []

    def test_a_wrong_token_leaves_the_challenge(self, site):
        visitor = Visitor(site)
        visitor.visit()
        wrong_token = visitor.token[:-1] + ("a" if visitor.token[-1] != "a" else "b")
        reply = visitor.sign_up("fine", token=wrong_token)
        assert (reply.status_code, reply.text) == (403, "<p>page badtoken.html</p>")
        assert "Set-Cookie" not in reply.headers
        assert visitor.sign_up("fine").status_code == 200

    @pytest.mark.parametrize("overrides,status,body", [
        (dict(answer="swapcase"), 400, "<p>page badcaptcha.html</p>"),
        (dict(answer="nope", username="bad name"), 400, "<p>page badcaptcha.html</p>"),  # first
        (dict(username="bad name"), 402, "Invalid username"),
        (dict(username="postmaster"), 402, "Invalid username"),
    ])
    def test_a_wrong_answer_or_name_spends_the_challenge(self, site, overrides, status, body):
        visitor = Visitor(site)
        visitor.visit()
        if overrides.get("answer") == "swapcase":
            overrides["answer"] = visitor.answer.swapcase() if visitor.answer.swapcase() != \
                visitor.answer else visitor.answer + "x"
        username = overrides.pop("username", "fine")
        reply = visitor.sign_up(username, **overrides)
        assert (reply.status_code, reply.text) == (status, body)
        # Ended in the cookie sent back and in the state store: the right answer and a good
        # name with the same challenge, even with the old cookie, are refused.
        _, values = session_cookie.decode(SECRET, visitor.http.cookies["currentsession"])
        assert values == {}
        assert visitor.sign_up("fine").status_code == 403
        replay = requests.post(site.base + "/api/signup", cookies={"currentsession": visitor.cookie},
                               data=json.dumps({"unique_token": visitor.token, "password": "pw",
                                                "captcha": visitor.answer, "username": "fine"}))
        assert replay.status_code == 403
        assert quillon.stored_value(site.db_path, "fine") is None

    @pytest.mark.parametrize("username,accepted", [
        ("a", True), ("a.b.c9", True), ("mary.smith", True), ("0", True), ("a" * 64, True),
        ("", False), ("a b", False), ("a_b", False), ("a-b", False), ("a@b", False),
        ("ä", False), ("abc\n", False),
        ("Ann", False),   # the mail server folds names to lower case: refused too
        # Not an address without quotes, or a directory outside the mailboxes' own.
        (".", False), ("..", False), (".lead", False), ("trail.", False), ("a..b", False),
        ("a" * 65, False),  # longer than an address's local part may be
        ("post.master", False), ("postmaster.", False), ("ad.min", False),  # reserved
    ])
    def test_user_names(self, site, username, accepted):
        visitor = Visitor(site)
        visitor.visit()
        reply = visitor.sign_up(username)
        if accepted:
            assert (reply.status_code, reply.text) == (200, "Success")
            assert quillon.stored_value(site.db_path, username) is not None
        else:
            assert (reply.status_code, reply.text) == (402, "Invalid username")

    def test_a_taken_name_ends_the_challenge(self, site):
        quillon.add_user(site.db_path, "taken", "bcrypt:x")
        visitor = Visitor(site)
        visitor.visit()
        reply = visitor.sign_up("taken")
        assert (reply.status_code, reply.text) == (501, "Username taken")
        assert "Set-Cookie" in reply.headers
        assert visitor.sign_up("free").status_code == 403
        assert quillon.stored_value(site.db_path, "taken") == "bcrypt:x"
        assert error_lines(site) == []

    @pytest.mark.parametrize("password,status", [("p" * 72, 200), ("p" * 73, 500)])
    def test_password_lengths(self, site, password, status):
        visitor = Visitor(site)
        visitor.visit()
        reply = visitor.sign_up("someone", password=password)
        assert reply.status_code == status
        if status == 200:
            assert quillon.bcrypt_matches(password, quillon.stored_value(site.db_path, "someone"))
        else:
            assert reply.text == "Failed to hash password"
            assert quillon.stored_value(site.db_path, "someone") is None
            assert re.fullmatch(r"\[ERROR\] Failed to hash password in /api/signup at \d+ "
                                r"bcrypt: password length exceeds 72 bytes", error_lines(site)[0])

    @pytest.mark.parametrize("body", [b"", b"[]", b"5", b"{", b"null", b'{"unique_token": 1}'])
    def test_bodies_that_cannot_be_read(self, site, body):
        visitor = Visitor(site)
        visitor.visit()
        reply = visitor.http.post(site.base + "/api/signup", data=body)
        assert (reply.status_code, reply.content) == (400, b'{"error":"Invalid JSON"}')
        assert "Set-Cookie" not in reply.headers

    def test_no_session_is_a_token_mismatch(self, site):
        reply = requests.post(site.base + "/api/signup", data=json.dumps(
            {"unique_token": "", "captcha": "", "username": "a", "password": "b"}))
        assert reply.status_code == 403

    def test_a_missing_password_after_the_challenge_ended(self, site):
        visitor = Visitor(site)
        visitor.visit()
        body = {"unique_token": visitor.token, "captcha": visitor.answer, "username": "nopass"}
        reply = visitor.http.post(site.base + "/api/signup", data=json.dumps(body))
        assert (reply.status_code, reply.content) == (400, b'{"error":"Invalid JSON"}')
        assert "Set-Cookie" in reply.headers  # the session was already saved
        assert quillon.stored_value(site.db_path, "nopass") is None
