"""The pages' form posts, for browsers without scripts: the same flows as the JSON API. A post
that succeeds answers 303 with its result page; one that is refused answers with its form
again, each problem beside its field and the fields as typed, never a password."""
import re
import shutil
from pathlib import Path

import pytest
import requests

import quillon
import session_cookie

SECRET = "test-secret-key-of-thirty-two-bytes"
LONG = "é" * 36 + "a"  # 73 bytes in UTF-8, 37 characters
TOO_LONG = "This password is 73 bytes long; the most is 72."

# What each form page shows of its values: the messages, the field to focus and what was kept.
FORM = ("[{{.usernameerror}}{{.inviteerror}}{{.passworderror}}{{.passwordconfirmerror}}"
        "{{.newpasserror}}{{.newpassconfirmerror}}{{.confirmdeleteerror}}{{.captchaerror}}"
        "{{.formerror}}] [{{.username}}] focus=[{{.focus}}] password=[{{.password}}]"
        "{{if .wrongpassword}} forgotten{{end}}")


def templates():
    pages = quillon.default_templates()
    pages["signup.html"] = ('<input name="unique_token" value="{{.unique_token}}">'
                            f"<p>page signup.html {FORM}</p>")
    for name in ["login.html", "changepass.html", "deleteacct.html"]:
        pages[name] = f"<p>page {name} {FORM}</p>"
    pages["dashboard.html"] = "<p>page dashboard.html [{{.username}}] [{{.notice}}]</p>"
    pages["logout.html"] = "<p>page logout.html [{{.deleted}}]</p>"
    pages["success.html"] = "<p>page success.html [{{.username}}]</p>"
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
    """A browser without scripts: it posts the forms as HTML does, and follows a 303 with a
    GET."""

    def __init__(self, service):
        self.service = service
        self.http = requests.Session()

    def take_challenge(self, page):
        self.token = re.search(r'value="([^"]*)"', page.text).group(1)
        _, values = session_cookie.decode(SECRET, self.http.cookies["currentsession"])
        self.answer = values["captcha"]

    def visit_signup(self):
        self.take_challenge(self.http.get(self.service.base + "/signup"))

    def post(self, path, fields, follow=True):
        return self.http.post(self.service.base + path, data=fields, allow_redirects=follow)

    def sign_up(self, username, password="pw", confirm=None, answer=None, token=None,
                follow=True):
        return self.post("/signup", {
            "username": username, "password": password,
            "password-confirm": password if confirm is None else confirm,
            "captcha": self.answer if answer is None else answer,
            "unique_token": self.token if token is None else token}, follow)


def errors(service):
    return [line for line in service.stdout_lines() if line.startswith("[ERROR]")]


@pytest.mark.parametrize("case,status,message", [
    ("right", 303, None),
    ("wrong captcha", 400, "The characters did not match the image."),
    ("captcha in other case", 400, "The characters did not match the image."),
    ("other token", 403, "This form had expired. Type the characters of the new image."),
    ("upper-case name", 402, "Use carol? User names are written in lower case"),
    ("reserved name", 402, "That user name cannot be used."),
    ("taken", 501, "Someone already has that user name."),
    ("passwords differ", 400, "The two passwords do not match."),
    ("73 bytes", 400, TOO_LONG),
])
def test_sign_up_form(site, case, status, message):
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
        token=other_token(browser.token) if case == "other token" else None, follow=False)
    assert reply.status_code == status
    stored = quillon.stored_value(site.db_path, "carol")
    assert (stored is not None) == (case == "right")
    assert errors(site) == []
    if case == "right":
        # Reloading the page it leads to sends nothing again.
        assert reply.headers["Location"] == "/success?username=carol"
        assert quillon.bcrypt_matches("pw", stored)
        result = browser.http.get(site.base + reply.headers["Location"])
        assert (page_of(result), "[carol]" in result.text) == ("success.html", True)
        return
    # The form again with the message, the typed name (for one in capitals, the name in lower
    # case filled in instead; never the password) and a new challenge: the old one is spent or
    # replaced.
    assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
    assert page_of(reply) == "signup.html"
    kept = "carol" if case == "upper-case name" else username
    assert message in reply.text and f"[{kept}]" in reply.text
    assert "password=[]" in reply.text and password not in reply.text.split("password=")[1]
    old = browser.token
    browser.take_challenge(reply)
    assert browser.token != old
    assert "This form had expired" in browser.sign_up("carol2", token=old).text


def test_a_refused_form_comes_back_with_a_challenge_that_works(site):
    browser = Browser(site)
    browser.visit_signup()
    for username, confirm, status in [("carol", "typo", 400), ("Carol", None, 402)]:
        reply = browser.sign_up(username, confirm=confirm)
        assert (reply.status_code, page_of(reply)) == (status, "signup.html")
        browser.take_challenge(reply)
    assert page_of(browser.sign_up("carol")) == "success.html"
    # Spent: the same form again is refused, as through the JSON API.
    reply = browser.sign_up("carol2")
    assert (reply.status_code, page_of(reply)) == (403, "signup.html")


@pytest.mark.parametrize("path,fields,shown", [
    ("/signup", {"unique_token": "t"},
     "[Please enter a user name.Please choose a password.Please type the password again."
     "Please type the characters shown in the image.] [] focus=[username]"),
    ("/signup", {"username": "ann", "password": "pw", "password-confirm": "", "captcha": " "},
     "[Please type the password again.Please type the characters shown in the image.] [ann] "
     "focus=[password-confirm]"),
    ("/account", {"username": "", "password": ""},
     "[Please enter your user name.Please enter your password.] [] focus=[username]"),
    ("/account", {"username": "ann"}, "[Please enter your password.] [ann] focus=[password]"),
    ("/account/changepass", {},
     "[Please enter your user name.Please enter your current password."
     "Please choose a new password.Please type the password again.] [] focus=[username]"),
    ("/account/changepass", {"username": "ann", "password": "a", "newpass": LONG,
                             "newpass-confirm": "b"},
     f"[{TOO_LONG} Plain letters and digits take 1 byte, accented letters 2, emoji 4."
     "The two passwords do not match.] [ann] focus=[newpass]"),
    ("/account/deleteacct", {},
     "[Please enter your user name.Please enter your current password."
     "Please tick the box to confirm that you want to delete your account.] [] "
     "focus=[username]"),
])
def test_an_incomplete_form_shows_every_problem_at_once(site, path, fields, shown):
    quillon.add_user(site.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("a"))
    before = quillon.stored_value(site.db_path, "ann")
    reply = Browser(site).post(path, fields)
    assert reply.status_code == 400
    assert shown in reply.text
    assert quillon.stored_value(site.db_path, "ann") == before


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


@pytest.mark.parametrize("username,password,status,shown", [
    ("erin", "right", 303, None),
    ("erin", "wrong", 403, "[The password is not correct. Passwords are case-sensitive: check "
     "Caps Lock.] [erin] focus=[password] password=[] forgotten"),
    ("Erin", "right", 303, None),  # the mail server's name: folded
    ("nobody", "right", 401, "[There is no account with that user name. Check its spelling; "
     "letter case does not matter.] [nobody] focus=[username] password=[]</p>"),
])
def test_log_in_form(site, username, password, status, shown):
    quillon.add_user(site.db_path, "erin", "bcrypt:" + quillon.bcrypt_hash("right"))
    browser = Browser(site)
    reply = browser.post("/account", {"username": username, "password": password}, follow=False)
    assert reply.status_code == status
    assert "loggedin" not in reply.headers.get("Set-Cookie", "")
    if shown:
        assert page_of(reply) == "login.html" and shown in reply.text
        assert "accountlogin" not in browser.http.cookies
        return
    assert reply.headers["Location"] == "/account"
    assert "[erin]" in browser.http.get(site.base + "/account").text


def test_the_log_in_lasts_until_the_log_out(site):
    quillon.add_user(site.db_path, "erin", "bcrypt:" + quillon.bcrypt_hash("right"))
    browser = Browser(site)
    reply = browser.post("/account", {"username": "Erin", "password": "right"})
    assert (page_of(reply), "[erin]" in reply.text) == ("dashboard.html", True)
    # The pages that need the name have it, also on the next visit.
    for path, page in [("/account", "dashboard.html"), ("/account/changepass", "changepass.html"),
                       ("/account/deleteacct", "deleteacct.html")]:
        reply = browser.http.get(site.base + path)
        assert (page_of(reply), "[erin]" in reply.text) == (page, True), path
    # Another browser, or a forged cookie, is not logged in.
    assert page_of(requests.get(site.base + "/account")) == "login.html"
    value = browser.http.cookies["accountlogin"]
    forged = value.replace(value[2], "A" if value[2] != "A" else "B", 1)
    assert page_of(requests.get(site.base + "/account",
                                cookies={"accountlogin": forged})) == "login.html"
    browser.http.get(site.base + "/account/logout")
    assert "accountlogin" not in browser.http.cookies
    assert page_of(browser.http.get(site.base + "/account")) == "login.html"


def test_log_in_form_counts_against_the_names_limit(launch):
    port = quillon.free_port()
    site = launch(templates=templates(), port=port,
                  config_text=quillon.json_config(port, userloginrate="1/600"))
    quillon.add_user(site.db_path, "erin", "bcrypt:" + quillon.bcrypt_hash("right"))
    browser = Browser(site)
    assert browser.post("/account", {"username": "erin", "password": "no"}).status_code == 403
    reply = browser.post("/account", {"username": "erin", "password": "right"})
    assert (reply.status_code, page_of(reply)) == (429, "login.html")
    assert ("[There have been too many failed log-ins for this user name, so this one was not "
            "carried out. Please wait 10 minutes, or log in from a browser you have logged in "
            "with before.] [erin] focus=[form-error]") in reply.text


@pytest.mark.parametrize("case,status,shown", [
    ("right", 303, None),
    ("wrong current", 403, "[The password is not correct."),
    ("unknown user", 401, "[There is no account with that user name."),
    ("stored value as current", 403, "[The password is not correct."),
    ("new ones differ", 400, "[The two passwords do not match.]"),
    ("new 73 bytes", 400, f"[{TOO_LONG}"),
])
def test_change_password_form(site, case, status, shown):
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
    browser = Browser(site)
    reply = browser.post("/account/changepass", fields, follow=False)
    assert reply.status_code == status
    stored = quillon.stored_value(site.db_path, "erin")
    assert errors(site) == []
    if case == "right":
        assert reply.headers["Location"] == "/account?changed=password"
        assert quillon.bcrypt_matches("new", stored)
        # The change logged the browser in: its dashboard names the user and the change.
        result = browser.http.get(site.base + reply.headers["Location"])
        assert "[erin] [Your password has been changed.]" in result.text
        return
    assert stored == old
    assert page_of(reply) == "changepass.html"
    assert shown in reply.text and f"] [{fields['username']}] " in reply.text


@pytest.mark.parametrize("case,status,shown", [
    ("right", 303, None),
    ("wrong current", 403, "[The password is not correct."),
    ("not confirmed", 400,
     "[Please tick the box to confirm that you want to delete your account.] [erin] "
     "focus=[confirm-delete]"),
])
def test_delete_account_form(site, case, status, shown):
    old = "bcrypt:" + quillon.bcrypt_hash("right")
    quillon.add_user(site.db_path, "erin", old)
    browser = Browser(site)
    browser.post("/account", {"username": "erin", "password": "right"})
    fields = {"username": "erin", "password": "wrong" if case == "wrong current" else "right"}
    if case != "not confirmed":
        fields["confirm-delete"] = "yes"
    reply = browser.post("/account/deleteacct", fields, follow=False)
    assert reply.status_code == status
    assert (quillon.stored_value(site.db_path, "erin") is None) == (case == "right")
    if case == "right":
        # Gone, and logged out.
        assert reply.headers["Location"] == "/account/logout?deleted=true"
        assert "accountlogin" not in browser.http.cookies
        assert "[true]" in browser.http.get(site.base + reply.headers["Location"]).text
        return
    assert page_of(reply) == "deleteacct.html" and shown in reply.text


def test_the_json_api_is_unchanged_beside_the_forms(site):
    # The form routes add POST methods to page paths; the API paths still answer JSON.
    reply = requests.post(site.base + "/api/login", data="username=x&password=y")
    assert (reply.status_code, reply.text) == (400, '{"error":"Invalid JSON"}')
    assert requests.get(site.base + "/account").status_code == 200


def test_a_refused_form_speaks_the_readers_language(launch):
    """The server's own messages on a refused form are in the page's language, the values and
    the waits filled into the translated sentence."""
    port = quillon.free_port()
    site = launch(start=False, port=port, templates=templates(), env=quillon.SHIPPED_PASSWORD_RULES,
                  config_text=quillon.json_config(port, userloginrate="1/600"))
    shutil.copytree(Path(__file__).resolve().parents[2] / "templates" / "locales",
                    site.workdir / "templates" / "locales")
    site.start()
    quillon.add_user(site.db_path, "erin", "bcrypt:" + quillon.bcrypt_hash("current one"))

    def post(language, path, fields):
        return requests.post(site.base + path, data=fields, headers={"Accept-Language": language})

    reply = post("de", "/account", {})
    assert reply.headers["Content-Language"] == "de"
    assert ("[Bitte geben Sie Ihren Benutzernamen ein.Bitte geben Sie Ihr Passwort ein.] [] "
            "focus=[username]") in reply.text
    reply = post("fr", "/account/changepass", {"username": "erin", "password": "current one",
                                               "newpass": "abc12", "newpass-confirm": "abc12"})
    assert (reply.status_code, reply.headers["Content-Language"]) == (402, "fr")
    assert ("[Mot de passe trop court : utilisez au moins 8 caractères. Rien n&#39;a été modifié.] "
            "[erin]") in reply.text
    assert post("es", "/account", {"username": "erin", "password": "no"}).status_code == 403
    reply = post("es", "/account", {"username": "erin", "password": "current one"})
    assert reply.status_code == 429
    assert ("[Ha habido demasiados inicios de sesión fallidos para este nombre de usuario, así "
            "que este no se ha realizado. Espere 10 minutos o inicie sesión desde un navegador "
            "con el que ya la haya iniciado antes.] [erin]") in reply.text

    browser = Browser(site)
    browser.http.headers["Accept-Language"] = "de"
    browser.visit_signup()
    reply = browser.sign_up("Carol", "garden orbit lantern")
    assert reply.status_code == 402
    assert "[carol verwenden? Benutzernamen werden kleingeschrieben" in reply.text
