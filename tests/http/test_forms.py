"""The pages' form posts, for browsers without scripts: the same flows as the JSON API,
answered with pages."""
import re

import pytest
import requests

import quillon
import session_cookie

SECRET = "test-secret-key-of-thirty-two-bytes"
LONG = "é" * 36 + "a"  # 73 bytes in UTF-8, 37 characters


def templates():
    pages = quillon.default_templates()
    pages["signup.html"] = ('<input name="unique_token" value="{{.unique_token}}">'
                            "<p>page signup.html [{{.captchaerror}}{{.usernameerror}}]"
                            " [{{.username}}]</p>")
    pages["dashboard.html"] = "<p>page dashboard.html [{{.username}}] [{{.notice}}]</p>"
    pages["logout.html"] = "<p>page logout.html [{{.deleted}}]</p>"
    for name in ["longpassword.html", "mismatch.html", "unconfirmed.html", "badpassword.html",
                 "invaliduser.html"]:
        pages[name] = f"<p>page {name} [{{{{.back}}}}]</p>"
    return pages


@pytest.fixture
def site(launch):
    return launch(templates=templates())


def other_token(token):
    """The token with its last character changed (a fixed replacement would leave one token in
    64 as it was)."""
    return token[:-1] + ("y" if token.endswith("x") else "x")


def page_of(reply):
    return re.search(r"page ([\w.]+)", reply.text).group(1)


class Browser:
    """A browser without scripts: it posts the forms as HTML does."""

    def __init__(self, service):
        self.service = service
        self.http = requests.Session()

    def visit_signup(self):
        reply = self.http.get(self.service.base + "/signup")
        self.token = re.search(r'value="([^"]*)"', reply.text).group(1)
        _, values = session_cookie.decode(SECRET, self.http.cookies["currentsession"])
        self.answer = values["captcha"]

    def post(self, path, fields):
        return self.http.post(self.service.base + path, data=fields)

    def sign_up(self, username, password="pw", confirm=None, answer=None, token=None):
        return self.post("/signup", {
            "username": username, "password": password,
            "password-confirm": password if confirm is None else confirm,
            "captcha": self.answer if answer is None else answer,
            "unique_token": self.token if token is None else token})


def errors(service):
    return [line for line in service.stdout_lines() if line.startswith("[ERROR]")]


@pytest.mark.parametrize("case,status,page", [
    ("right", 200, "success.html"),
    ("wrong captcha", 400, "signup.html"),
    ("captcha in other case", 400, "signup.html"),
    ("other token", 403, "badtoken.html"),
    ("upper-case name", 402, "signup.html"),
    ("reserved name", 402, "signup.html"),
    ("taken", 501, "taken.html"),
    ("passwords differ", 400, "mismatch.html"),
    ("73 bytes", 500, "longpassword.html"),
])
def test_sign_up_form(site, case, status, page):
    quillon.add_user(site.db_path, "bob", "bcrypt:" + quillon.bcrypt_hash("x"))
    browser = Browser(site)
    browser.visit_signup()
    args = {"right": ("carol", "pw"), "taken": ("bob", "pw"), "73 bytes": ("carol", LONG),
            "upper-case name": ("Carol", "pw"), "reserved name": ("postmaster", "pw")}
    username, password = args.get(case, ("carol", "pw"))
    reply = browser.sign_up(
        username, password,
        confirm="other" if case == "passwords differ" else None,
        answer={"wrong captcha": "nope!!",
                "captcha in other case": browser.answer.swapcase()}.get(case),
        token=other_token(browser.token) if case == "other token" else None)
    assert (reply.status_code, page_of(reply)) == (status, page)
    assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
    stored = quillon.stored_value(site.db_path, "carol")
    assert (stored is not None) == (case == "right")
    if case == "right":
        assert quillon.bcrypt_matches("pw", stored)
    if page == "signup.html":
        # The form again with the message, the typed name (for one in capitals, the name in
        # lower case offered instead) and a new challenge: the old one is spent.
        message, kept = {
            "upper-case name": ("Use carol? User names are written in lower case", "carol"),
            "reserved name": ("That user name cannot be used.", username),
        }.get(case, ("The characters did not match the image.", username))
        assert message in reply.text and f"[{kept}]" in reply.text
        old = browser.token
        browser.token = re.search(r'value="([^"]*)"', reply.text).group(1)
        assert browser.token != old
        assert page_of(browser.sign_up("carol2", token=old)) == "badtoken.html"
    if case == "73 bytes":
        assert "[/signup]" in reply.text
        assert [line.split(" ", 9)[-1] for line in errors(site)] == [
            "bcrypt: password length exceeds 72 bytes"]
    else:
        assert errors(site) == []


def test_a_refused_form_comes_back_with_a_challenge_that_works(site):
    browser = Browser(site)
    browser.visit_signup()
    # Refused before the challenge is looked at: it stays.
    assert browser.sign_up("carol", confirm="typo").status_code == 400
    reply = browser.sign_up("Carol")
    assert (reply.status_code, page_of(reply)) == (402, "signup.html")
    browser.token = re.search(r'value="([^"]*)"', reply.text).group(1)
    _, values = session_cookie.decode(SECRET, browser.http.cookies["currentsession"])
    browser.answer = values["captcha"]
    assert page_of(browser.sign_up("carol")) == "success.html"
    # Spent: the same form again is refused, as through the JSON API.
    assert page_of(browser.sign_up("carol2")) == "badtoken.html"


def test_form_fields_decode_as_html_sends_them(site):
    browser = Browser(site)
    browser.visit_signup()
    body = (f"unique_token={browser.token}&captcha={browser.answer}&username=dan"
            "&password=a+b%26c%C3%A9&password-confirm=a+b%26c%C3%A9&extra")
    reply = browser.http.post(site.base + "/signup", data=body,
                              headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert page_of(reply) == "success.html"
    assert quillon.bcrypt_matches("a b&cé", quillon.stored_value(site.db_path, "dan"))


@pytest.mark.parametrize("body", ["username=%zz", "username=%C3", "password=%ff&username=x"])
def test_a_malformed_form_is_refused_before_any_work(site, body):
    browser = Browser(site)
    browser.visit_signup()
    reply = browser.http.post(site.base + "/signup", data=body)
    assert (reply.status_code, page_of(reply)) == (400, "signuperror.html")
    assert "Set-Cookie" not in reply.headers


@pytest.mark.parametrize("username,password,status,page", [
    ("erin", "right", 200, "dashboard.html"),
    ("erin", "wrong", 403, "badpassword.html"),
    ("Erin", "right", 200, "dashboard.html"),  # the mail server's name: folded
    ("nobody", "right", 401, "invaliduser.html"),
])
def test_log_in_form(site, username, password, status, page):
    quillon.add_user(site.db_path, "erin", "bcrypt:" + quillon.bcrypt_hash("right"))
    reply = Browser(site).post("/account", {"username": username, "password": password})
    assert (reply.status_code, page_of(reply)) == (status, page)
    if status == 200:
        assert "[erin]" in reply.text
    assert "loggedin" not in reply.headers.get("Set-Cookie", "")


def test_log_in_form_counts_against_the_names_limit(launch):
    port = quillon.free_port()
    site = launch(templates=templates(), port=port,
                  config_text=quillon.json_config(port, userloginrate="1/600"))
    quillon.add_user(site.db_path, "erin", "bcrypt:" + quillon.bcrypt_hash("right"))
    browser = Browser(site)
    assert browser.post("/account", {"username": "erin", "password": "no"}).status_code == 403
    reply = browser.post("/account", {"username": "erin", "password": "right"})
    assert reply.status_code == 429


@pytest.mark.parametrize("case,status,page", [
    ("right", 200, "dashboard.html"),
    ("wrong current", 403, "badpassword.html"),
    ("unknown user", 401, "invaliduser.html"),
    ("stored value as current", 403, "badpassword.html"),
    ("new ones differ", 400, "mismatch.html"),
    ("new 73 bytes", 500, "longpassword.html"),
])
def test_change_password_form(site, case, status, page):
    old = "bcrypt:" + quillon.bcrypt_hash("right")
    quillon.add_user(site.db_path, "erin", old)
    fields = {"username": "erin", "password": "right", "newpass": "new", "newpass-confirm": "new"}
    if case == "wrong current":
        fields["password"] = "wrong"
    elif case == "unknown user":
        fields["username"] = "nobody"
    elif case == "stored value as current":
        fields["password"] = old
    elif case == "new ones differ":
        fields["newpass-confirm"] = "neww"
    elif case == "new 73 bytes":
        fields["newpass"] = fields["newpass-confirm"] = LONG
    reply = Browser(site).post("/account/changepass", fields)
    assert (reply.status_code, page_of(reply)) == (status, page)
    stored = quillon.stored_value(site.db_path, "erin")
    if case == "right":
        assert "[erin] [Your password has been changed.]" in reply.text
        assert quillon.bcrypt_matches("new", stored)
    else:
        assert stored == old
    if status in (400, 401, 403, 500):
        assert "[/account/changepass]" in reply.text
    expected_errors = ["bcrypt: password length exceeds 72 bytes"] if case == "new 73 bytes" else []
    assert [line.split(" ", 9)[-1] for line in errors(site)] == expected_errors


@pytest.mark.parametrize("case,status,page", [
    ("right", 200, "logout.html"),
    ("wrong current", 403, "badpassword.html"),
    ("not confirmed", 400, "unconfirmed.html"),
])
def test_delete_account_form(site, case, status, page):
    old = "bcrypt:" + quillon.bcrypt_hash("right")
    quillon.add_user(site.db_path, "erin", old)
    fields = {"username": "erin", "password": "wrong" if case == "wrong current" else "right"}
    if case != "not confirmed":
        fields["confirm-delete"] = "yes"
    reply = Browser(site).post("/account/deleteacct", fields)
    assert (reply.status_code, page_of(reply)) == (status, page)
    assert (quillon.stored_value(site.db_path, "erin") is None) == (case == "right")
    if case == "right":
        assert "[true]" in reply.text
    else:
        assert "[/account/deleteacct]" in reply.text


def test_the_json_api_is_unchanged_beside_the_forms(site):
    # The form routes add POST methods to page paths; the API paths still answer JSON.
    reply = requests.post(site.base + "/api/login", data="username=x&password=y")
    assert (reply.status_code, reply.text) == (400, '{"error":"Invalid JSON"}')
    assert requests.get(site.base + "/account").status_code == 200
