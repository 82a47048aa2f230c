"""The accounts as a real mail server sees them: a private Dovecot reads the credentials file the
service writes, and its IMAP log-ins follow every sign-up, password change and deletion, for
every kind of name the service accepts; no name or password it refuses ever opens a mailbox."""
import json

import pytest
import requests

import quillon
from dovecot_server import DovecotServer, binary, sql_driver_installed
from test_signup import SIGNUP_TEMPLATE, Visitor

FIRST = "lantern orbit meadow"
SECOND = "violet harbor engine"

ACCEPTED = ["mary.smith", "a", "0", "a.b.c9", "x" * 64]
REFUSED = [
    ".", "..", ".lead", "trail.", "a..b",  # "." and ".." would be the mail folders themselves
    "x" * 65,                               # past an address's local part
    "post.master", "ad.min", "postmaster",  # reserved, with full stops or without
    "Mary.Smith",                           # the mail server would look up mary.smith
]


@pytest.fixture
def site(launch):
    templates = quillon.default_templates()
    templates["signup.html"] = SIGNUP_TEMPLATE
    port = quillon.free_port()
    return launch(templates=templates, port=port, env=quillon.SHIPPED_PASSWORD_RULES,
                  config_text=quillon.json_config(port, **quillon.NO_LIMITS))


@pytest.fixture
def dovecot(site):
    if binary() is None or not sql_driver_installed():
        pytest.skip("Dovecot with its SQLite driver is not installed: run scripts/install-deps test")
    server = DovecotServer(site.db_path).start()
    yield server
    server.stop()


def sign_up(site, username, password):
    visitor = Visitor(site)
    visitor.visit()
    return visitor.sign_up(username, password=password)


def post(site, path, body):
    return requests.post(site.base + path, data=json.dumps(body))


def test_each_accepted_name_lives_its_whole_life_on_the_mail_server(site, dovecot):
    for name in ACCEPTED:
        assert sign_up(site, name, FIRST).text == "Success", name
        assert dovecot.log_in(name, FIRST), name
        assert not dovecot.log_in(name, SECOND), name

        stored = post(site, "/api/login", {"username": name, "password": FIRST}).json()["password"]
        changed = post(site, "/api/changepass",
                       {"username": name, "password": stored, "newpass": SECOND})
        assert changed.status_code == 200, name
        assert not dovecot.log_in(name, FIRST), name
        assert dovecot.log_in(name, SECOND), name

        deleted = post(site, "/api/deleteacct",
                       {"username": name, "password": changed.json()["password"]})
        assert deleted.text == "Success", name
        assert not dovecot.log_in(name, SECOND), name
    # Each name had a mail folder of its own, named as the name, beside the others.
    assert dovecot.mailbox_homes() == sorted(ACCEPTED)


def test_no_refused_name_or_password_opens_a_mailbox(site, dovecot):
    for name in REFUSED:
        assert (sign_up(site, name, FIRST).text, name) == ("Invalid username", name)
        assert not dovecot.log_in(name, FIRST), name
    for password in ["", "1234", "password1", "erin.k-lantern"]:
        reply = sign_up(site, "erin.k", password)
        assert reply.status_code == 402, password
        assert not dovecot.log_in("erin.k", password), password
    # A refused change leaves the old password the one the mail server takes.
    assert sign_up(site, "erin.k", FIRST).text == "Success"
    stored = post(site, "/api/login", {"username": "erin.k", "password": FIRST}).json()["password"]
    refused = post(site, "/api/changepass",
                   {"username": "erin.k", "password": stored, "newpass": "qwertyuiop"})
    assert refused.status_code == 402
    assert not dovecot.log_in("erin.k", "qwertyuiop") and dovecot.log_in("erin.k", FIRST)
    assert dovecot.mailbox_homes() == ["erin.k"]
