"""Sign-up modes (open, approval, invite, closed), the service-wide budget, and the operator's
commands `quillon pending` and `quillon invite` run in the service's working directory, on
SQLite and on PostgreSQL."""
import json
import os
import re
import sqlite3
import subprocess
import time
from pathlib import Path

import pytest
import requests

import quillon
from test_signup import SIGNUP_TEMPLATE, Visitor

FATAL = re.compile(r"\[FATAL\] Error in config file at \d+: (.*)")
# The sign-up page with what the modes add to it.
MODE_TEMPLATE = SIGNUP_TEMPLATE + (
    '<p>mode {{.mode}} contact [{{.admincontact}}|{{.admincontacthref}}] ask [{{.askreason}}]'
    ' invite [{{.invite}}] error [{{.captchaerror}}{{.usernameerror}}{{.inviteerror}}]</p>')
HELD_TEMPLATE = "<p>page held.html [{{.username}}] [{{.admincontact}}] [{{.lifetimedays}}]</p>"


def templates():
    pages = quillon.default_templates()
    pages["signup.html"] = MODE_TEMPLATE
    pages["held.html"] = HELD_TEMPLATE
    return pages


def site(launch, start=True, **settings):
    port = quillon.free_port()
    settings = {**quillon.NO_LIMITS, **settings}
    return launch(templates=templates(), port=port, start=start,
                  config_text=quillon.json_config(port, **settings))


def command(service, *args):
    """The binary as an operator runs it, in the service's working directory."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("CONFIG")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return subprocess.run([quillon.BINARY, *args], cwd=service.workdir, env=env,
                          capture_output=True, text=True, timeout=30)


def ok(service, *args):
    ran = command(service, *args)
    assert ran.returncode == 0, (args, ran.stdout, ran.stderr)
    return ran.stdout


def new_invite(service, *options):
    out = ok(service, "invite", "create", *options)
    return (re.search(r"^Code: (\S+)$", out, re.M).group(1),
            re.search(r"^Link: (\S+)$", out, re.M).group(1),
            re.search(r"^Id: (\S+)$", out, re.M).group(1))


def sign_up(service, username, password="pw", **fields):
    visitor = Visitor(service)
    visitor.visit()
    return visitor.sign_up(username, password=password, **fields)


def form_sign_up(service, username, password="pw", **fields):
    visitor = Visitor(service)
    visitor.visit()
    body = {"unique_token": visitor.token, "captcha": visitor.answer, "username": username,
            "password": password, "password-confirm": password, **fields}
    return visitor.http.post(service.base + "/signup", data=body)


def held_rows(service):
    path = service.workdir / "quillon.db"
    if not path.exists():
        return {}
    con = sqlite3.connect(path)
    found = {name: (value, address, reason) for name, value, address, reason in
             con.execute("SELECT name, value, address, reason FROM quillon_pending")}
    con.close()
    return found


def reply_of(reply):
    return reply.status_code, reply.text


@pytest.mark.parametrize("key,value,why", [
    ("signupmode", "Open", "not a sign-up mode (want open, approval, invite or closed)"),
    ("admincontact", "bob at example", "not a mail address or an http(s) URL"),
    ("admincontact", "javascript:alert(1)", "not a mail address"),
    ("askreason", "yes", "not true or false"),
    ("pendinglifetime", "30d", "not a whole number from 1 to 4294967295"),
    ("signupbudget", "200", "not a rate"),
    ("publicurl", "accounts.example.org", "not an http(s) URL"),
])
def test_a_bad_setting_ends_start_up_with_status_1(launch, key, value, why):
    port = quillon.free_port()
    service = launch(port=port, config_text=quillon.json_config(port, **{key: value}),
                     start=False, templates={"index.html": "x"})
    service.start(wait=False)
    assert service.wait_exit() == 1
    lines = service.stdout_lines()
    error = (f'Config.{key} = "{value}" ({service.workdir.resolve() / "config.json"} line 1): '
             f"{why}")
    assert len(lines) == 1 and FATAL.fullmatch(lines[0]).group(1).startswith(error), lines


def test_closed_says_so_and_creates_nothing(launch):
    service = site(launch, signupmode="closed", admincontact="admin@example.org")
    page = requests.get(service.base + "/signup")
    assert page.status_code == 200
    assert "mode closed contact [admin@example.org|mailto:admin@example.org]" in page.text
    assert "Set-Cookie" not in page.headers  # no challenge is made
    assert reply_of(sign_up_blind(service, "/api/signup")) == (403, "Sign-up is closed")
    form = sign_up_blind(service, "/signup", form=True)
    assert form.status_code == 403 and "mode closed" in form.text
    assert quillon.stored_value(service.db_path, "ann") is None
    assert not (service.workdir / "quillon.db").exists()


def sign_up_blind(service, path, form=False):
    body = {"unique_token": "x", "captcha": "x", "username": "ann", "password": "pw"}
    if form:
        return requests.post(service.base + path, data={**body, "password-confirm": "pw"})
    return requests.post(service.base + path, data=json.dumps(body))


class TestApproval:
    def test_held_listed_approved_and_rejected(self, launch):
        service = site(launch, signupmode="approval", askreason="true")
        quillon.add_user(service.db_path, "taken", "bcrypt:x")
        assert "ask [true]" in Visitor(service).visit().text
        cases = [
            # (route, name, fields, status, text or page)
            ("json", "ann", {"reason": "for the\nchoir"}, 202, "Held for approval"),
            ("form", "bob", {}, 200, "page held.html [bob]"),  # by a 303 to /held
            ("json", "ann", {}, 501, "Username taken"),   # held for ann
            ("form", "ann", {}, 501, "error [Someone already has that user name."),
            ("json", "taken", {}, 501, "Username taken"),  # in the mail server's table
            ("json", "long", {"reason": "x" * 1501}, 413, "Reason too long"),
        ]
        for route, name, fields, status, text in cases:
            reply = (sign_up if route == "json" else form_sign_up)(service, name, **fields)
            assert reply.status_code == status and text in reply.text, (route, name)
            assert [r.status_code for r in reply.history] == ([303] if status == 200 else [])
        assert quillon.stored_value(service.db_path, "ann") is None
        held = held_rows(service)
        assert sorted(held) == ["ann", "bob"]
        assert held["ann"][1:] == ("127.0.0.1", "for the choir")
        assert quillon.bcrypt_matches("pw", held["ann"][0])

        listing = ok(service, "pending", "list").splitlines()
        assert listing[0].split() == ["NAME", "REQUESTED", "EXPIRES", "ADDRESS", "REASON"]
        assert re.match(r"ann +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC +\S+ \S+ UTC +127\.0\.0\.1 +"
                        r"for the choir$", listing[1]), listing
        assert listing[2].startswith("bob ") and listing[2].endswith(" -")

        assert ok(service, "pending", "approve", "ann") == "Approved ann: the account is made.\n"
        assert quillon.stored_value(service.db_path, "ann") == held["ann"][0]
        login = requests.post(service.base + "/api/login",
                              data=json.dumps({"username": "ann", "password": "pw"}))
        assert login.status_code == 200
        assert ok(service, "pending", "reject", "bob") == "Rejected bob: the request is dropped.\n"
        assert quillon.stored_value(service.db_path, "bob") is None
        assert ok(service, "pending", "list") == "No sign-ups are held.\n"
        for verb, name in [("approve", "ann"), ("reject", "bob"), ("approve", "nobody")]:
            ran = command(service, "pending", verb, name)
            assert (ran.returncode, ran.stderr) == (
                1, f"quillon: no sign-up named {name} is held\n"), verb
        # The name is free again once rejected.
        assert reply_of(sign_up(service, "bob")) == (202, "Held for approval")

    def test_a_held_request_expires(self, launch):
        service = site(launch, signupmode="approval", pendinglifetime="1")
        assert reply_of(sign_up(service, "ann")) == (202, "Held for approval")
        time.sleep(2.1)
        assert ok(service, "pending", "list") == "No sign-ups are held.\n"
        assert command(service, "pending", "approve", "ann").returncode == 1
        assert reply_of(sign_up(service, "ann")) == (202, "Held for approval")

    def test_the_held_page_says_whom_to_ask(self, launch):
        service = site(launch, signupmode="approval", admincontact="https://example.org/ask")
        reply = requests.get(service.base + "/held")
        assert reply.text == "<p>page held.html [] [https://example.org/ask] [30]</p>"


class TestInvite:
    def test_codes_are_spent_with_the_account(self, launch):
        service = site(launch, signupmode="invite")
        code, link, invite_id = new_invite(service, "--uses", "2", "--note", "choir")
        assert re.fullmatch(r"[a-km-np-z2-9]{20}", code)
        assert link == f"http://127.0.0.1:{service.port}/signup?invite={code}"
        assert f"invite [{code}]" in requests.get(link).text  # the link fills the field
        wrong = code[:-1] + ("a" if code[-1] != "a" else "b")
        cases = [
            # (name, fields, status, text)
            ("ann", {}, 403, "Invalid invite code"),
            ("ann", {"invite": wrong}, 403, "Invalid invite code"),
            ("ann", {"invite": code.upper()}, 200, "Success"),
            ("bob", {"invite": code}, 200, "Success"),
            ("carl", {"invite": code}, 403, "Invalid invite code"),  # both uses spent
        ]
        for name, fields, status, text in cases:
            assert reply_of(sign_up(service, name, **fields)) == (status, text), (name, fields)
        assert quillon.stored_value(service.db_path, "carl") is None
        listing = ok(service, "invite", "list").splitlines()
        assert listing[1].split()[:2] == [invite_id, "2/2"] and listing[1].endswith("choir")
        # Kept as its hash only.
        assert code.encode() not in (service.workdir / "quillon.db").read_bytes()

    def test_a_failed_insert_gives_the_use_back(self, launch):
        service = site(launch, signupmode="invite")
        quillon.add_user(service.db_path, "taken", "bcrypt:x")
        code, _, _ = new_invite(service)
        assert reply_of(sign_up(service, "taken", invite=code)) == (501, "Username taken")
        assert reply_of(sign_up(service, "free", invite=code)) == (200, "Success")

    def test_the_form_shows_a_wrong_code_with_a_new_image(self, launch):
        service = site(launch, signupmode="invite")
        reply = form_sign_up(service, "ann", invite="nope")
        assert reply.status_code == 403
        assert "invite [nope] error [This invite code is not valid" in reply.text
        code, _, _ = new_invite(service)
        assert form_sign_up(service, "ann", invite=code).text.startswith("<p>page success.html")

    def test_expiry_and_revocation(self, launch):
        service = site(launch, signupmode="invite", publicurl="https://accounts.example.org/")
        short, link, _ = new_invite(service, "--expires", "1")
        assert link == f"https://accounts.example.org/signup?invite={short}"
        by_code, _, _ = new_invite(service)
        by_id, _, by_id_id = new_invite(service)
        assert ok(service, "invite", "revoke", by_code) == "Revoked.\n"
        assert ok(service, "invite", "revoke", by_id_id) == "Revoked.\n"
        assert command(service, "invite", "revoke", by_code).returncode == 1
        time.sleep(1.1)
        for code in (short, by_code, by_id):
            assert reply_of(sign_up(service, "ann", invite=code)) == (403, "Invalid invite code")
        assert "expired" in ok(service, "invite", "list")

    def test_code_attempts_count_under_the_signup_rate(self, launch):
        service = site(launch, signupmode="invite", signuprate="2/3600")
        for _ in range(2):
            assert sign_up(service, "ann", invite="guess").status_code == 403
        assert sign_up(service, "ann", invite="guess").status_code == 429


class TestServiceBudget:
    @pytest.mark.parametrize("mode", ["open", "invite"])
    def test_past_the_budget_sign_ups_are_held_not_refused(self, launch, mode):
        service = site(launch, signupmode=mode, signupbudget="2/3600")
        fields = {}
        if mode == "invite":
            fields["invite"] = new_invite(service, "--uses", "5")[0]
        results = [reply_of(sign_up(service, f"user{i}", **fields)) for i in range(3)]
        assert results == [(200, "Success"), (200, "Success"), (202, "Held for approval")]
        assert quillon.stored_value(service.db_path, "user2") is None
        assert list(held_rows(service)) == ["user2"]
        # A refused sign-up gives its token back: a taken name spends no budget.
        ok(service, "pending", "approve", "user2")
        assert quillon.bcrypt_matches("pw", quillon.stored_value(service.db_path, "user2"))

    def test_a_taken_name_spends_no_budget(self, launch):
        service = site(launch, signupbudget="1/3600")
        quillon.add_user(service.db_path, "taken", "bcrypt:x")
        assert reply_of(sign_up(service, "taken")) == (501, "Username taken")
        assert reply_of(sign_up(service, "ann")) == (200, "Success")
        assert reply_of(sign_up(service, "ann")) == (501, "Username taken")
        assert reply_of(sign_up(service, "bob")) == (202, "Held for approval")
        # In open mode a held name is taken too.
        assert reply_of(sign_up(service, "bob")) == (501, "Username taken")


@pytest.mark.parametrize("args,problem", [
    (["serve"], "unknown command serve"),
    (["pending"], "unknown command pending"),
    (["pending", "approve"], "expected one name"),
    (["invite", "create", "--uses", "0"], "--uses wants a whole number from 1 to 1000000"),
    (["invite", "create", "--expires", "1d"], "--expires wants whole seconds"),
    (["invite", "create", "--colour", "red"], "unknown option --colour"),
])
def test_unknown_arguments_print_the_usage_and_exit_2(launch, args, problem):
    service = site(launch, start=False)
    ran = command(service, *args)
    assert ran.returncode == 2 and ran.stdout == ""
    assert ran.stderr.startswith(f"quillon: {problem}") and "usage: quillon" in ran.stderr


def test_a_command_without_a_config_fails_with_status_1(tmp_path):
    ran = subprocess.run([quillon.BINARY, "pending", "list"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=30)
    assert ran.returncode == 1
    assert FATAL.fullmatch(ran.stdout.strip()).group(1).startswith('Config File "config" Not')


def test_two_instances_on_postgres_share_held_requests_and_invites(launch, postgres_server):
    from test_postgres import Database, launch_on
    db = Database(postgres_server)
    where = db.server.conninfo(db.name)
    one = launch_on(launch, where, signupmode="approval")
    two = launch_on(launch, where, signupmode="approval")
    assert reply_of(sign_up(one, "ann")) == (202, "Held for approval")
    assert reply_of(sign_up(two, "ann")) == (501, "Username taken")
    assert ok(two, "pending", "list").splitlines()[1].startswith("ann ")
    assert ok(two, "pending", "approve", "ann").startswith("Approved ann")
    assert quillon.bcrypt_matches("pw", db.value("ann"))
    assert not (one.workdir / "quillon.db").exists()
    tables = {name for (name,) in db.server.psql(
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public'", db.name)}
    assert tables == {"passwords", "quillon_pending", "quillon_invites"}

    three = launch_on(launch, where, signupmode="invite")
    four = launch_on(launch, where, signupmode="invite")
    code, _, invite_id = new_invite(three)
    assert reply_of(sign_up(four, "bob", invite=code)) == (200, "Success")
    assert reply_of(sign_up(three, "carl", invite=code)) == (403, "Invalid invite code")
    stored = db.server.psql("SELECT id, hash, used FROM quillon_invites", db.name)
    assert [row[0] for row in stored] == [invite_id] and stored[0][2] == "1"
    assert code not in stored[0][1]


def test_on_postgres_a_role_that_may_not_create_tables(launch, postgres_server):
    """Open mode never needs the own tables; a hold does, and works once the administrator
    has made them."""
    from test_postgres import Database, launch_on
    db = Database(postgres_server)
    role = f"rows_{db.name}"
    db.server.psql(f"CREATE ROLE {role} LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC;"
                   f"GRANT SELECT, INSERT, UPDATE, DELETE ON passwords TO {role}", db.name)
    where = db.server.conninfo(db.name, role)
    service = launch_on(launch, where, signupbudget="1/3600")
    assert reply_of(sign_up(service, "ann")) == (200, "Success")
    assert reply_of(sign_up(service, "bob")) == (500, "Failed to query database")
    assert any("Failed to query own store in /api/signup" in line
               for line in service.stdout_lines())
    # The tables as the documentation gives them.
    docs = Path(__file__).resolve().parents[2] / "docs" / "signup-modes.md"
    tables = re.search(r"```sql\n(CREATE TABLE quillon_pending.*?)GRANT", docs.read_text(),
                       re.S).group(1)
    db.server.psql(tables + f"GRANT SELECT, INSERT, UPDATE, DELETE ON quillon_pending, "
                            f"quillon_invites TO {role}", db.name)
    assert reply_of(sign_up(service, "bob")) == (202, "Held for approval")
    assert ok(service, "pending", "approve", "bob").startswith("Approved bob")
    assert quillon.bcrypt_matches("pw", db.value("bob"))
