"""The security headers: on every routed and unmatched reply, whatever its status; not on
static files, which keep their own caching."""
import json

import pytest
import requests

from test_abuse import signup_site

SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "img-src 'self' data:; connect-src 'self'; form-action 'self'; "
                               "frame-ancestors 'none'; base-uri 'none'; media-src 'self'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "same-origin",
    "Cache-Control": "no-store",
}

PAGES = ["/", "/quillon", "/signup", "/account", "/account/logout", "/account/deleteacct",
         "/account/changepass", "/usererror", "/accounterror", "/badcaptcha", "/signuperror",
         "/loginerror", "/invalidtoken", "/invaliduser", "/badpassword", "/baduser", "/success",
         "/taken"]
REQUESTS = (
    [("GET", path, None, 200) for path in PAGES]
    + [("GET", "/signup/audio", None, 403),          # no challenge in this session
       ("POST", "/api/signup", "{}", 400),
       ("POST", "/api/login", "{}", 400),
       ("POST", "/api/changepass", "{}", 400),
       ("POST", "/api/deleteacct", "{}", 400),
       ("POST", "/api/login", json.dumps({"username": "nobody", "password": "x"}), 401),
       ("POST", "/signup", "", 400),                # the form posts, with an empty form
       ("POST", "/account", "", 400),
       ("POST", "/account/changepass", "", 400),
       ("POST", "/account/deleteacct", "", 400),
       ("GET", "/no-such-page", None, 404),
       ("GET", "/api/login", None, 404),             # a known path with another method
       ("OPTIONS", "/api/login", None, 200)])


@pytest.fixture
def site(launch):
    return launch(static={"style.css": "body{}"})


@pytest.mark.parametrize("method, path, body, status", REQUESTS,
                         ids=[f"{m} {p} {s}" for m, p, _, s in REQUESTS])
def test_every_routed_reply_carries_the_security_headers(site, method, path, body, status):
    reply = requests.request(method, site.base + path, data=body)
    assert reply.status_code == status
    assert {name: reply.headers.get(name) for name in SECURITY_HEADERS} == SECURITY_HEADERS


def test_a_refused_request_carries_them_too(launch):
    site = signup_site(launch, challengerate="1/600")
    assert requests.get(site.base + "/signup").status_code == 200
    reply = requests.get(site.base + "/signup")
    assert reply.status_code == 429
    assert {name: reply.headers.get(name) for name in SECURITY_HEADERS} == SECURITY_HEADERS


def test_static_files_keep_their_own_caching(site):
    reply = requests.get(site.base + "/static/style.css")
    assert reply.status_code == 200
    assert reply.headers.get("Cache-Control") != "no-store"
    assert "Content-Security-Policy" not in reply.headers
