"""The rules for new user names and passwords, as shipped, on every route that takes one: the
JSON API and the form posts of sign-up and password change."""
import json
import re

import pytest
import requests

import quillon
import session_cookie

SECRET = "test-secret-key-of-thirty-two-bytes"
STRONG = "lantern orbit meadow"

# A password each rule refuses, with the reply that says which rule and how to pass it.
REFUSED = [
    ("", "Password is empty: choose a password"),
    ("x7#kQ2p", "Password too short: use at least 8 characters"),  # 7 characters
    ("1234", "Password too short: use at least 8 characters"),
    ("Erin-garden-orbit", "Password contains the user name: choose one without it"),
    ("password1", "Password too easy to guess: add more words or characters"),
    ("qwertyuiop", "Password too easy to guess: add more words or characters"),
]


def templates():
    pages = quillon.default_templates()
    shown = {"signup.html": ["usernameerror", "passworderror", "username", "password"],
             "changepass.html": ["newpasserror", "username", "password", "newpass"]}
    for name, values in shown.items():
        # One "name: value" line each, and the stated rules.
        pages[name] = (f"<p>page {name}</p>\n" + "".join(f"{v}: {{{{.{v}}}}}\n" for v in values)
                       + "rules: {{.minpasswordlength}} {{.minpasswordscore}}\n")
    pages["signup.html"] += '<input name="unique_token" value="{{.unique_token}}">\n'
    pages["dashboard.html"] = "<p>page dashboard.html [{{.username}}]</p>"
    return pages


def value(reply, name):
    """What the page shows for name."""
    return re.search(rf"^{name}: (.*)$", reply.text, re.M).group(1)


@pytest.fixture
def site(launch):
    port = quillon.free_port()
    return launch(templates=templates(), port=port, env=quillon.SHIPPED_PASSWORD_RULES,
                  config_text=quillon.json_config(port, **quillon.NO_LIMITS))


def page_of(reply):
    return re.search(r"page ([\w.]+)", reply.text).group(1)


class Visitor:
    """One browser: a sign-up page visit, then a post through the API or the form."""

    def __init__(self, service):
        self.service = service
        self.http = requests.Session()
        reply = self.http.get(service.base + "/signup")
        self.token = re.search(r'name="unique_token" value="([^"]*)"', reply.text).group(1)
        _, values = session_cookie.decode(SECRET, self.http.cookies["currentsession"])
        self.answer = values["captcha"]

    def api(self, username, password):
        return self.http.post(self.service.base + "/api/signup", data=json.dumps({
            "unique_token": self.token, "captcha": self.answer, "username": username,
            "password": password}))

    def form(self, username, password):
        return self.http.post(self.service.base + "/signup", data={
            "unique_token": self.token, "captcha": self.answer, "username": username,
            "password": password, "password-confirm": password})


# Each route posts "erin"'s new password and returns the reply and the refusal it shows.
def sign_up_by_api(site, password):
    reply = Visitor(site).api("erin", password)
    return reply, reply.text


def sign_up_by_form(site, password):
    reply = Visitor(site).form("erin", password)
    if reply.status_code not in (400, 402):
        return reply, ""
    # The same form, with the name as typed and never the password.
    assert page_of(reply) == "signup.html"
    assert (value(reply, "username"), value(reply, "password")) == ("erin", "")
    return reply, value(reply, "passworderror")


def change_by_api(site, password):
    stored = quillon.stored_value(site.db_path, "erin")
    reply = requests.post(site.base + "/api/changepass", data=json.dumps(
        {"username": "Erin", "password": stored, "newpass": password}))
    return reply, reply.text


def change_by_form(site, password):
    reply = requests.post(site.base + "/account/changepass", data={
        "username": "erin", "password": "current one", "newpass": password,
        "newpass-confirm": password})
    if reply.status_code not in (400, 402):
        return reply, ""
    assert page_of(reply) == "changepass.html"
    assert [value(reply, v) for v in ["username", "password", "newpass"]] == ["erin", "", ""]
    return reply, value(reply, "newpasserror")


# The forms name an empty password as they name every field left empty, all at once and with
# the words of the pages' scripts, before any rule is applied.
EMPTY_ON_FORM = {sign_up_by_form: "Please choose a password.",
                 change_by_form: "Please choose a new password."}
# The forms say a rule as the pages' scripts do, as a sentence.
FORM_WORDS = {
    "Password contains the user name: choose one without it":
        "This password contains the user name: choose one without it.",
    "Password too easy to guess: add more words or characters":
        "This password is too easy to guess: add more words or characters.",
}


@pytest.mark.parametrize("route", [sign_up_by_api, sign_up_by_form, change_by_api, change_by_form],
                         ids=["signup api", "signup form", "changepass api", "changepass form"])
def test_each_rule_refuses_with_402_and_stores_nothing(site, route):
    changing = route in (change_by_api, change_by_form)
    old = "bcrypt:" + quillon.bcrypt_hash("current one")
    if changing:
        quillon.add_user(site.db_path, "erin", old)
    for password, text in REFUSED:
        reply, said = route(site, password)
        status = 402
        if password == "" and route in EMPTY_ON_FORM:
            status, text = 400, EMPTY_ON_FORM[route]
        elif route in EMPTY_ON_FORM:
            text = FORM_WORDS.get(text, text)
        assert reply.status_code == status, password
        # The API says it as it is; the form's page in the words of the pages' scripts.
        assert said.startswith(text), (password, said)
        assert quillon.stored_value(site.db_path, "erin") == (old if changing else None)
    reply, _ = route(site, STRONG)
    assert reply.status_code == 200, reply.text
    assert quillon.bcrypt_matches(STRONG, quillon.stored_value(site.db_path, "erin"))
    # No refusal is logged as a failure of the server.
    assert [line for line in site.stdout_lines() if line.startswith("[ERROR]")] == []


def test_a_refused_sign_up_is_logged_as_one(site):
    Visitor(site).api("erin", "password1")
    assert any(re.search(r"Sign-up refused at \d+: from 127\.0\.0\.1 user erin "
                         r"\(password refused\)", line) for line in site.stdout_lines())


def test_the_settings_change_the_rules_and_the_pages_state_them(launch):
    port = quillon.free_port()
    site = launch(templates=templates(), port=port, env=quillon.SHIPPED_PASSWORD_RULES,
                  config_text=quillon.json_config(port, minpasswordlength="12",
                                                  minpasswordscore="0", **quillon.NO_LIMITS))
    for path in ["/signup", "/account/changepass"]:
        assert value(requests.get(site.base + path), "rules") == "12 0"
    assert Visitor(site).api("erin", "x7#kQ2pz").text == (
        "Password too short: use at least 12 characters")
    # Score 0: any password long enough passes the estimate.
    assert Visitor(site).api("erin", "password1234").status_code == 200


@pytest.mark.parametrize("key,value,why", [
    ("minpasswordlength", "0", "not a whole number from 1 to 72"),
    ("minpasswordlength", "73", "not a whole number from 1 to 72"),
    ("minpasswordscore", "5", "not a whole number from 0 to 4"),
])
def test_a_bad_setting_stops_the_start(launch, key, value, why):
    port = quillon.free_port()
    service = launch(port=port, wait=False, env=quillon.SHIPPED_PASSWORD_RULES,
                     config_text=quillon.json_config(port, **{key: value}))
    assert service.wait_exit() == 1
    assert re.search(rf'Config\.{key} = "{value}" \(.*config\.json[^)]*\): {why}', service.stdout())


@pytest.mark.parametrize("username,message", [
    (".lead", "A user name is lower-case letters"),
    ("trail.", "A user name is lower-case letters"),
    ("a..b", "A user name is lower-case letters"),
    ("a" * 65, "A user name is lower-case letters"),
    ("post.master", "Some names, such as postmaster or admin, are reserved."),
    ("Post.Master", "Some names, such as postmaster or admin, are reserved."),  # nothing to offer
    ("Mary.Smith", "Use mary.smith? User names are written in lower case"),
])
def test_the_sign_up_form_says_what_is_wrong_with_a_name(site, username, message):
    reply = Visitor(site).form(username, STRONG)
    assert (reply.status_code, page_of(reply)) == (402, "signup.html")
    assert message in value(reply, "usernameerror")
    # The lower-case name is filled in for the next try; any other stays as typed.
    kept = "mary.smith" if username == "Mary.Smith" else username
    assert value(reply, "username") == kept
    assert quillon.stored_value(site.db_path, kept) is None


def test_log_in_change_and_delete_keep_working_for_names_made_before_the_rules(site):
    # A row the mail server's own tool wrote, with a name sign-up no longer makes.
    old = "bcrypt:" + quillon.bcrypt_hash("current one")
    quillon.add_user(site.db_path, "a..b", old)
    login = requests.post(site.base + "/api/login",
                          data=json.dumps({"username": "a..b", "password": "current one"}))
    assert login.json() == {"password": old}
    changed = requests.post(site.base + "/api/changepass", data=json.dumps(
        {"username": "a..b", "password": old, "newpass": STRONG}))
    assert changed.status_code == 200
    new = changed.json()["password"]
    deleted = requests.post(site.base + "/api/deleteacct",
                            data=json.dumps({"username": "a..b", "password": new}))
    assert (deleted.status_code, deleted.text) == (200, "Success")
