"""Other web sites' pages and the service: which origins may read its replies
(Config.corsorigins), and the attributes of the cookies it sets (HttpOnly, and Secure with
Config.securecookies)."""
import json
import re

import pytest
import requests

import quillon
import session_cookie
import test_abuse
from test_signup import SECRET, SIGNUP_TEMPLATE

ALLOW = ("Access-Control-Allow-Origin", "Access-Control-Allow-Headers",
         "Access-Control-Allow-Methods")
LISTED = "https://pages.example"
LIST = f"{LISTED}, http://127.0.0.2:8080"


def allowance(reply):
    """The allowance headers, and "Origin" for Vary when it names Origin (compressed replies
    also vary on Accept-Encoding)."""
    vary = [token.strip() for token in reply.headers.get("Vary", "").split(",")]
    return {**{name: reply.headers.get(name) for name in ALLOW},
            "Vary": "Origin" if "Origin" in vary else None}


def site_with(launch, **settings):
    templates = quillon.default_templates()
    templates["signup.html"] = SIGNUP_TEMPLATE
    port = quillon.free_port()
    site = launch(templates=templates, port=port,
                  config_text=quillon.json_config(port, secret=SECRET, **settings))
    quillon.add_user(site.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("right"))
    return site


def log_in(site, origin, password="right"):
    headers = {"Content-Type": "application/json"}
    if origin is not None:
        headers["Origin"] = origin
    return requests.post(site.base + "/api/login", headers=headers,
                         data=json.dumps({"username": "ann", "password": password}))


def preflight(site, origin):
    return requests.options(site.base + "/api/login", headers={
        "Origin": origin, "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type"})


NONE = {name: None for name in ALLOW + ("Vary",)}
WILDCARD = {**{name: "*" for name in ALLOW}, "Vary": None}
UNLISTED = {**NONE, "Vary": "Origin"}


def echoed(origin):
    return {"Access-Control-Allow-Origin": origin, "Access-Control-Allow-Headers": "Content-Type",
            "Access-Control-Allow-Methods": "POST, GET, OPTIONS", "Vary": "Origin"}


@pytest.mark.parametrize("setting, origin, expected", [
    # By default no other site may read a reply, whatever it sends.
    (None, "https://evil.example", NONE),
    (None, None, NONE),
    # "*" is the old behaviour: any site.
    ("*", "https://evil.example", WILDCARD),
    ("*", None, WILDCARD),
    # A list: exactly the listed origin is echoed, others get no allowance.
    (LIST, LISTED, echoed(LISTED)),
    (LIST, "http://127.0.0.2:8080", echoed("http://127.0.0.2:8080")),
    (LIST, "https://evil.example", UNLISTED),
    (LIST, "http://pages.example", UNLISTED),
    (LIST, None, UNLISTED),
], ids=["default", "default-no-origin", "any", "any-no-origin", "listed", "listed-port",
        "unlisted", "unlisted-scheme", "list-no-origin"])
def test_who_may_read_a_log_in_and_its_preflight(launch, setting, origin, expected):
    site = site_with(launch, **({"corsorigins": setting} if setting is not None else {}))
    reply = log_in(site, origin)
    # The log-in itself is answered as ever; only whether a browser lets the page read it
    # changes.
    assert reply.status_code == 200 and reply.json()["password"].startswith("bcrypt:")
    assert allowance(reply) == expected
    if origin is not None:
        reply = preflight(site, origin)
        assert (reply.status_code, reply.content) == (200, b"")
        assert allowance(reply) == expected


def test_the_setting_covers_every_routed_reply(launch):
    site = site_with(launch, corsorigins=LIST)
    for method, path in [("GET", "/"), ("GET", "/signup"), ("GET", "/no/such/path"),
                         ("POST", "/api/changepass"), ("OPTIONS", "/no/such/path")]:
        for origin, expected in [(LISTED, echoed(LISTED)), ("https://evil.example", UNLISTED)]:
            reply = requests.request(method, site.base + path, headers={"Origin": origin})
            assert allowance(reply) == expected, (method, path, origin)


@pytest.mark.parametrize("value, why", [
    ("https://pages.example/", '"https://pages.example/" has a path'),
    ("pages.example", '"pages.example" is not an origin (want scheme://host[:port], e.g. '
                      'https://www.example.org)'),
    ("https://a.example,,https://b.example", "an empty entry"),
    ("*, https://a.example", '"*" stands alone'),
    ("https://a.example:99999", '"https://a.example:99999" has a bad port'),
    ("yes", '"yes" is not an origin'),
])
def test_a_bad_origin_list_ends_start_up(launch, value, why):
    test_abuse.test_a_bad_setting_ends_start_up_with_status_1(launch, "corsorigins", value, why)


@pytest.mark.parametrize("value", ["on", "yes", "2"])
def test_a_bad_secure_cookies_value_ends_start_up(launch, value):
    test_abuse.test_a_bad_setting_ends_start_up_with_status_1(
        launch, "securecookies", value, "not true or false (want true, false, 1 or 0)")


def cookie_attributes(header):
    name, _, rest = header.partition("=")
    assert name == "currentsession"
    return [part.split("=")[0] for part in rest.split("; ")[1:]]


@pytest.mark.parametrize("setting, secure", [(None, False), ("false", False), ("true", True),
                                              (True, True)])
def test_the_session_cookie_is_http_only_and_secure_only_when_asked(launch, setting, secure):
    site = site_with(launch, **({"securecookies": setting} if setting is not None else {}))
    page = requests.get(site.base + "/signup")
    header = page.headers["Set-Cookie"]
    assert cookie_attributes(header) == (
        ["HttpOnly", "Secure", "SameSite"] if secure else ["HttpOnly", "SameSite"])
    # Then the sign-up's own save, with the store's attributes. A client sends a Secure
    # cookie over https only, so this one is sent by hand.
    cookie = re.match(r"currentsession=([^;]+)", header).group(1)
    token = re.search(r'name="unique_token" value="([^"]*)"', page.text).group(1)
    answer = session_cookie.decode(SECRET, cookie)[1]["captcha"]
    reply = requests.post(site.base + "/api/signup", headers={"Cookie": f"currentsession={cookie}"},
                          data=json.dumps({"unique_token": token, "captcha": answer,
                                           "username": "new.user", "password": "pw"}))
    assert reply.status_code == 200, reply.text
    assert cookie_attributes(reply.headers["Set-Cookie"]) == (
        ["Path", "Expires", "Max-Age", "HttpOnly"] + (["Secure"] if secure else []))
