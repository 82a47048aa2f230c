"""The mail settings every page gets: the address domain and the mail program's servers, ports
and security, checked at start-up."""
import re

import pytest
import requests

import quillon
import test_abuse

KEYS = ["maildomain", "imaphost", "imapport", "imapsecurity", "smtphost", "smtpport",
        "smtpsecurity"]
# Each page names itself and prints the mail values it was given, and the page's own values.
SHOW = "".join(f"{{{{if .{key}}}}}{key}=[{{{{.{key}}}}}] {{{{end}}}}" for key in KEYS)
OWN = "{{if .back}}back=[{{.back}}] {{end}}{{if .username}}username=[{{.username}}] {{end}}"
FULL = {"maildomain": "example.org", "imaphost": "imap.example.org", "imapport": "993",
        "smtphost": "smtp.example.org", "smtpport": "587"}
SHOWN = ("maildomain=[example.org] imaphost=[imap.example.org] imapport=[993] "
         "imapsecurity=[SSL/TLS] smtphost=[smtp.example.org] smtpport=[587] "
         "smtpsecurity=[STARTTLS] ")
GET_PAGES = ["/", "/quillon", "/signup", "/account", "/account/logout", "/account/changepass",
             "/account/deleteacct", "/success", "/taken", "/usererror", "/accounterror",
             "/badcaptcha", "/signuperror", "/loginerror", "/invalidtoken", "/invaliduser",
             "/badpassword", "/baduser"]


def templates():
    return {name: f"<p>page {name}: {SHOW}{OWN}</p>" for name in quillon.PAGE_NAMES}


def site_with(launch, **settings):
    port = quillon.free_port()
    return launch(templates=templates(), port=port,
                  config_text=quillon.json_config(port, **settings))


def shown(reply):
    return re.fullmatch(r"<p>page [\w.]+: (.*)</p>", reply.text).group(1)


def test_every_page_gets_the_settings(launch):
    site = site_with(launch, **FULL)
    for path in GET_PAGES:
        reply = requests.get(site.base + path)
        assert (reply.status_code, shown(reply)) == (200, SHOWN), path
    # A page a form post answers gets them beside its own values.
    reply = requests.post(site.base + "/signup", data={
        "username": "ann", "password": "a", "password-confirm": "b"})
    assert (reply.status_code, shown(reply)) == (400, SHOWN + "username=[ann] ")


def test_without_settings_no_page_gets_any(launch):
    site = site_with(launch)
    for path in GET_PAGES:
        assert shown(requests.get(site.base + path)) == "", path
    reply = requests.post(site.base + "/signup", data={
        "username": "ann", "password": "a", "password-confirm": "b"})
    assert shown(reply) == "username=[ann] "


@pytest.mark.parametrize("settings, expected", [
    # Hosts without ports: the usual TLS ports.
    ({"imaphost": "mx.example.org", "smtphost": "mx.example.org"},
     "imaphost=[mx.example.org] imapport=[993] imapsecurity=[SSL/TLS] "
     "smtphost=[mx.example.org] smtpport=[465] smtpsecurity=[SSL/TLS] "),
    # The plain ports that are upgraded with STARTTLS.
    ({"imaphost": "mx", "imapport": "143", "smtphost": "mx", "smtpport": "25"},
     "imaphost=[mx] imapport=[143] imapsecurity=[STARTTLS] "
     "smtphost=[mx] smtpport=[25] smtpsecurity=[STARTTLS] "),
    # Any other port counts as TLS from the start; blanks around a value are dropped.
    ({"imaphost": " mx ", "imapport": " 10993 ", "smtphost": "mx", "smtpport": 2465},
     "imaphost=[mx] imapport=[10993] imapsecurity=[SSL/TLS] "
     "smtphost=[mx] smtpport=[2465] smtpsecurity=[SSL/TLS] "),
    # A port without its host tells a user nothing and is not shown.
    ({"maildomain": "xn--bcher-kva.example", "imapport": "143", "smtpport": "587"},
     "maildomain=[xn--bcher-kva.example] "),
    ({"smtphost": "192.0.2.25"},
     "smtphost=[192.0.2.25] smtpport=[465] smtpsecurity=[SSL/TLS] "),
])
def test_ports_and_security(launch, settings, expected):
    site = site_with(launch, **settings)
    assert shown(requests.get(site.base + "/success")) == expected


@pytest.mark.parametrize("key, value, why", [
    ("maildomain", "example..org", "not a domain name"),
    ("maildomain", "@example.org", "not a domain name"),
    ("maildomain", "example.org.", "not a domain name"),
    ("imaphost", "<b>mx</b>", "not a domain name"),
    ("smtphost", "mx example", "not a domain name"),
    ("smtphost", "bücher.example", "not a domain name"),
    ("imaphost", "a" * 64 + ".org", "not a domain name"),
    ("imapport", "0", "not a whole number from 1 to 65535"),
    ("imapport", "65536", "not a whole number from 1 to 65535"),
    ("smtpport", "-587", "not a whole number from 1 to 65535"),
    ("smtpport", "587/tcp", "not a whole number from 1 to 65535"),
    ("smtpport", "99999999999", "not a whole number from 1 to 65535"),
])
def test_a_bad_setting_ends_start_up_with_status_1(launch, key, value, why):
    # As every other setting: from the file and from the environment, one line, status 1.
    test_abuse.test_a_bad_setting_ends_start_up_with_status_1(launch, key, value, why)


def test_the_highest_and_lowest_ports_are_accepted(launch):
    site = site_with(launch, imaphost="mx", imapport="1", smtphost="mx", smtpport="65535")
    assert shown(requests.get(site.base + "/")) == (
        "imaphost=[mx] imapport=[1] imapsecurity=[SSL/TLS] "
        "smtphost=[mx] smtpport=[65535] smtpsecurity=[SSL/TLS] ")
