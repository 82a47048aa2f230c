"""The road without scripts beside the one with them, and the questions people ask on both: a
log-in lasts as the dashboard says, a refused form keeps what was typed with the error beside
its field, a reload after a post sends nothing again, a forgotten password is explained, a new
account's name waits in the log-in form, and the deletion page says what becomes of the mail
and the name."""
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

import quillon
from conftest import start_default
from test_browser import (LONG, add_user, check_page, fill, log_in, open_signup, sign_up,
                          text_of, value_of, wait_heading, wait_text, waiting)

SCRIPTS = [True, False]
CONTACT = "help@example.org"


def pick(request, scripts):
    return request.getfixturevalue("browser" if scripts else "browser_without_scripts")


def label(scripts):
    return "js" if scripts else "nojs"


def greeting(browser, name):
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), f"Hello, {name}."))


@pytest.mark.parametrize("scripts", SCRIPTS)
def test_a_log_in_lasts_as_the_dashboard_says(request, site, scripts):
    browser = pick(request, scripts)
    add_user(site, "erin", "pw")
    log_in(browser, site, "Erin", "pw")
    greeting(browser, "erin")
    assert "keeps you logged in for 12 hours" in text_of(browser, "login-duration")
    cookie = browser.get_cookie("accountlogin")
    assert (cookie["httpOnly"], cookie["sameSite"], cookie["path"]) == (True, "Strict", "/")
    assert 43000 < cookie["expiry"] - time.time() <= 43200
    # The next clicks find the browser logged in: a form with the name, the dashboard again.
    browser.find_element(By.ID, "changepass-link").click()
    waiting(browser).until(lambda b: value_of(b, "username") == "erin")
    browser.find_element(By.LINK_TEXT, "Account").click()
    greeting(browser, "erin")
    browser.find_element(By.ID, "logout-link").click()
    assert wait_text(browser, "logout-note") == "You are logged out."
    assert browser.get_cookie("accountlogin") is None
    browser.get(site.base + "/account")
    waiting(browser).until(EC.presence_of_element_located((By.ID, "login-form")))
    assert "erin" not in browser.find_element(By.TAG_NAME, "main").text


def refuse(browser, site, case):
    """Sends a form that case makes fail; returns the value the name field should keep."""
    if case in ("wrong captcha", "taken", "passwords differ", "too long"):
        answer = open_signup(browser, site)
        password = LONG if case == "too long" else "pw 1"
        fill(browser, {"username": "bob" if case == "taken" else "carol", "password": password,
                       "password-confirm": "pw 2" if case == "passwords differ" else password,
                       "captcha": "nope!!" if case == "wrong captcha" else answer})
        browser.find_element(By.ID, "signup-submit").click()
        return "bob" if case == "taken" else "carol"
    if case in ("wrong password", "unknown user"):
        log_in(browser, site, "bob" if case == "wrong password" else "nobody", "wrong")
        return "bob" if case == "wrong password" else "nobody"
    page = "changepass" if case == "wrong current password" else "deleteacct"
    browser.get(site.base + f"/account/{page}")
    fill(browser, {"username": "bob", "password": "wrong" if page == "changepass" else "right"})
    if page == "changepass":
        fill(browser, {"newpass": "new", "newpass-confirm": "new"})
    browser.find_element(By.ID, f"{page}-submit").click()
    return "bob"


@pytest.mark.parametrize("scripts", SCRIPTS)
@pytest.mark.parametrize("case,heading,field,message", [
    ("wrong captcha", "Sign up", "captcha", "The characters did not match the image."),
    ("taken", "Sign up", "username", "Someone already has that user name."),
    ("passwords differ", "Sign up", "password-confirm", "The two passwords do not match."),
    ("too long", "Sign up", "password", "This password is 73 bytes long; the most is 72."),
    ("wrong password", "Log in", "password", "The password is not correct."),
    ("unknown user", "Log in", "username", "There is no account with that user name."),
    ("wrong current password", "Change password", "password", "The password is not correct."),
    ("not ticked", "Delete your account", "confirm-delete", "Please tick the box"),
])
def test_a_refused_form_keeps_what_was_typed(request, site, scripts, case, heading, field,
                                             message):
    browser = pick(request, scripts)
    add_user(site, "bob", "right")
    before = quillon.stored_value(site.db_path, "bob")
    name = refuse(browser, site, case)
    assert wait_text(browser, f"{field}-error").startswith(message)
    assert browser.find_element(By.TAG_NAME, "h1").text == heading
    assert value_of(browser, "username") == name
    assert browser.find_element(By.ID, field).get_attribute("aria-invalid") == "true"
    assert browser.switch_to.active_element.get_attribute("id") == field
    if not scripts:  # the server sends the form back without the passwords
        for box in browser.find_elements(By.CSS_SELECTOR, "input[type=password]"):
            assert box.get_attribute("value") == "", box.get_attribute("id")
    assert quillon.stored_value(site.db_path, "bob") == before
    assert quillon.stored_value(site.db_path, "carol") is None
    check_page(browser, f"refused-{case.replace(' ', '-')}-{label(scripts)}",
               scripts_off=not scripts)


def reload_and_wait(browser, element_id):
    browser.refresh()
    waiting(browser).until(EC.presence_of_element_located((By.ID, element_id)))


@pytest.mark.parametrize("scripts", SCRIPTS)
def test_a_reload_after_a_post_sends_nothing_again(request, site, scripts):
    browser = pick(request, scripts)
    sign_up(browser, site, "fay", "pw one")
    wait_heading(browser, "Your account is ready")
    assert browser.current_url.endswith("/success?username=fay")
    reload_and_wait(browser, "success-login")
    assert browser.find_element(By.TAG_NAME, "h1").text == "Your account is ready"

    log_in(browser, site, "fay", "pw one")
    greeting(browser, "fay")
    browser.find_element(By.ID, "changepass-link").click()
    fill(browser, {"username": "fay", "password": "pw one", "newpass": "pw two",
                   "newpass-confirm": "pw two"})
    browser.find_element(By.ID, "changepass-submit").click()
    assert wait_text(browser, "notice") == "Your password has been changed."
    changed = quillon.stored_value(site.db_path, "fay")
    # A change sent again would store a new hash (a new salt), even of the same password.
    reload_and_wait(browser, "greeting")
    assert quillon.stored_value(site.db_path, "fay") == changed
    assert browser.execute_script(
        "return performance.getEntriesByType('navigation')[0].type") == "reload"
    greeting(browser, "fay")


@pytest.mark.parametrize("scripts", SCRIPTS)
@pytest.mark.parametrize("contact", [CONTACT, None])
def test_a_forgotten_password_is_explained(request, tmp_path, scripts, contact):
    browser = pick(request, scripts)
    site = start_default(tmp_path / "contact", admincontact=contact or "")
    whom = contact or "the administrator of this server"
    try:
        add_user(site, "gil", "right")
        browser.get(site.base + "/account")
        note = text_of(browser, "forgot-password")
        assert "It cannot be reset by mail here" in note and f"ask {whom} to set" in note
        links = browser.find_elements(By.CSS_SELECTOR, "#forgot-password a")
        assert [a.get_attribute("href") for a in links] == (
            [f"mailto:{contact}"] if contact else [])
        log_in(browser, site, "gil", "wrong")
        waiting(browser).until(lambda b: "Forgotten it?" in text_of(b, "password-error"))
        assert text_of(browser, "password-error") == (
            "The password is not correct. Passwords are case-sensitive: check Caps Lock. "
            f"Forgotten it? It cannot be reset by mail here: ask {whom} to set a new one.")
        check_page(browser, f"forgotten-{'contact' if contact else 'none'}-{label(scripts)}",
                   scripts_off=not scripts)
    finally:
        site.stop()


@pytest.mark.parametrize("scripts", SCRIPTS)
def test_after_sign_up_the_log_in_form_has_the_new_name(request, site, scripts):
    browser = pick(request, scripts)
    sign_up(browser, site, "hal.b", "pw")
    wait_heading(browser, "Your account is ready")
    browser.find_element(By.ID, "success-login").click()
    waiting(browser).until(EC.presence_of_element_located((By.ID, "login-form")))
    assert value_of(browser, "username") == "hal.b"
    fill(browser, {"password": "pw"})
    browser.find_element(By.ID, "login-submit").click()
    greeting(browser, "hal.b")


@pytest.mark.parametrize("scripts", SCRIPTS)
def test_the_deletion_page_says_what_becomes_of_the_mail_and_the_name(request, tmp_path,
                                                                      scripts):
    browser = pick(request, scripts)
    site = start_default(tmp_path / "contact", admincontact=CONTACT)
    try:
        browser.get(site.base + "/account/deleteacct")
        mail, name = text_of(browser, "deletion-mail"), text_of(browser, "deletion-name")
        assert mail.startswith("Your stored mail is not deleted by this.")
        assert "stays on the mail server until the administrator removes it" in mail
        assert f"ask {CONTACT} to remove the mailbox" in mail
        assert name.startswith("Your user name becomes free.")
        assert "Someone else can sign up with it afterwards" in name
        check_page(browser, f"deletion-facts-{label(scripts)}", scripts_off=not scripts)
    finally:
        site.stop()
