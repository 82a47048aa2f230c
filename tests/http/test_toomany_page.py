"""A form post refused by a rate limit is answered with its form again, which says how long to
wait and which limit it was (the sign-up form with a page of its own, as its form would draw a
captcha); the JSON API keeps its text reply."""
import json

import pytest
import requests

import quillon

TOOMANY = "<p>page toomany.html [{{.wait}}] [{{.back}}] [{{.limit}}]</p>"
FORM = "<p>page {} [{{{{.formerror}}}}] [{{{{.username}}}}] [{{{{.focus}}}}]</p>"
ADDRESS = ("There have been too many attempts from your network in a short time, so this one was "
           "not carried out. Please wait {} and try again.")
NAME = ("There have been too many failed log-ins for this user name, so this one was not carried "
        "out. Please wait {}, or log in from a browser you have logged in with before.")


def site_with(launch, **settings):
    pages = quillon.default_templates()
    pages["toomany.html"] = TOOMANY
    for name in ["login.html", "changepass.html", "deleteacct.html"]:
        pages[name] = FORM.format(name)
    port = quillon.free_port()
    return launch(templates=pages, port=port, config_text=quillon.json_config(port, **settings))


def form(site, path, fields):
    return requests.post(site.base + path, data=fields)


def api(site, path, body):
    return requests.post(site.base + path, data=json.dumps(body))


def assert_page(reply, retry, wait, page, limit="address", slack=0, username="nobody"):
    """The form's page again, with the wait above its button (and the focus on it) and the name
    as typed; the sign-up form's page of its own. slack: seconds the bucket may have refilled
    since the test's first request."""
    assert reply.status_code == 429
    assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
    assert retry - slack <= int(reply.headers["Retry-After"]) <= retry
    if page == "toomany.html":
        assert reply.text == f"<p>page toomany.html [{wait}] [/signup] [{limit}]</p>"
        return
    text = (NAME if limit == "name" else ADDRESS).format(wait)
    assert reply.text == f"<p>page {page} [{text}] [{username}] [form-error]</p>"


def assert_text(reply, retry, text="Too many requests", slack=0):
    assert (reply.status_code, reply.text) == (429, text)
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert retry - slack <= int(reply.headers["Retry-After"]) <= retry


LOGIN_FIELDS = {"username": "nobody", "password": "pw"}
# (form path, its fields, the form's own page, the JSON twin and its body)
ROUTES = [
    ("/account", LOGIN_FIELDS, "login.html", "/api/login", LOGIN_FIELDS),
    ("/account/changepass", {**LOGIN_FIELDS, "newpass": "n", "newpass-confirm": "n"},
     "changepass.html", "/api/changepass", {**LOGIN_FIELDS, "newpass": "n"}),
    ("/account/deleteacct", {**LOGIN_FIELDS, "confirm-delete": "on"}, "deleteacct.html",
     "/api/deleteacct", LOGIN_FIELDS),
]


@pytest.mark.parametrize("path, fields, back, twin, body", ROUTES, ids=[r[0] for r in ROUTES])
def test_each_log_in_form_gets_the_page_and_its_api_the_text(launch, path, fields, back, twin,
                                                              body):
    site = site_with(launch, loginrate="1/600")
    assert form(site, path, fields).status_code != 429
    assert_page(form(site, path, fields), 600, "10 minutes", back)
    assert_text(api(site, twin, body), 600)


def test_the_sign_up_form_gets_the_page_and_the_api_the_text(launch):
    site = site_with(launch, signuprate="1/600")
    fields = {"username": "ann", "password": "a", "password-confirm": "a"}
    assert form(site, "/signup", fields).status_code != 429
    assert_page(form(site, "/signup", fields), 600, "10 minutes", "toomany.html")
    assert_text(api(site, "/api/signup", {}), 600)


@pytest.mark.parametrize("path, fields, back, twin, body", ROUTES, ids=[r[0] for r in ROUTES])
def test_the_per_name_limits_on_a_form_get_the_page_that_says_so(launch, path, fields, back, twin,
                                                                  body):
    site = site_with(launch, loginrate="0", userloginrate="1/300", usernamerate="2/3600")
    quillon.add_user(site.db_path, "dora", "bcrypt:" + quillon.bcrypt_hash("right"))
    wrong = {**fields, "username": "dora", "password": "wrong"}
    assert form(site, path, wrong).status_code == 403
    assert_page(form(site, path, wrong), 300, "5 minutes", back, "name", slack=30,
                username="dora")
    # From another network the name's own bucket is the next to run out.
    elsewhere = {"X-Forwarded-For": "198.51.100.7"}
    assert requests.post(site.base + path, data=wrong, headers=elsewhere).status_code == 403
    page = requests.post(site.base + path, data=wrong, headers={"X-Forwarded-For": "192.0.2.9"})
    assert_page(page, 1800, "30 minutes", back, "name", slack=30, username="dora")
    assert_text(api(site, "/api/login", {"username": "dora", "password": "right"}), 300,
                "Too many failed log-ins for this name", slack=30)


@pytest.mark.parametrize("rate, retry, wait", [
    ("1/30", 30, "30 seconds"),
    ("1/60", 60, "a minute"),
    ("1/61", 61, "2 minutes"),
    ("1/3600", 3600, "60 minutes"),
])
def test_the_wait_in_words(launch, rate, retry, wait):
    site = site_with(launch, loginrate=rate)
    form(site, "/account", LOGIN_FIELDS)
    assert_page(form(site, "/account", LOGIN_FIELDS), retry, wait, "login.html")
