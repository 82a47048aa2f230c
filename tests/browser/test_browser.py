"""The default pages in a real browser, as a user sees them: the account life cycle with and
without scripts, errors in place, log-ins shared by tabs, long passwords, Back after log-out,
in light and dark schemes and at a phone's width, with axe-core's checks on every state."""
import time

import pytest
import requests
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

import quillon
import session_cookie
from conftest import SHOTS, axe_source, start_default

SECRET = "test-secret-key-of-thirty-two-bytes"
LONG = "é" * 36 + "a"  # 73 bytes in UTF-8, 37 characters
AXE = axe_source()
PHONE = 390
# (scheme, width or None for the desktop window)
MODES = [("light", None), ("dark", PHONE)]


def set_mode(browser, scheme, width):
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
        {"name": "prefers-color-scheme", "value": scheme}]})
    if width:
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    else:
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def check_page(browser, label, scripts_off=False):
    """axe-core finds no serious or critical violation; at a phone's width nothing sticks out
    sideways; a screenshot for the record. With the pages' scripts off, they are let on for
    axe's run alone (a page's own scripts, skipped at its load, do not run then)."""
    if scripts_off:
        browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
        try:
            return check_page(browser, label)
        finally:
            browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    if not browser.execute_script("return !!window.axe"):
        browser.execute_script(AXE)
    result = browser.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(function (r) {"
        "  done(r.violations.filter(function (v) {"
        "    return v.impact === 'serious' || v.impact === 'critical'; })"
        "  .map(function (v) { return v.id + ': ' + v.nodes.map(function (n) {"
        "    return n.target.join(' '); }).join(', '); }));"
        "}, function (e) { done(['axe failed: ' + e]); });")
    assert result == [], label
    width = browser.execute_script("return window.innerWidth")
    assert browser.execute_script("return document.documentElement.scrollWidth") <= width, label
    SHOTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(SHOTS / f"{label}.png"))


class _Waiting:
    """A wait whose condition may meet an element of a page that was replaced between finding
    and reading it (a form post navigates while the condition runs): it just tries again.
    Chrome reports that either as a stale element, as a node that "does not belong to the
    document", or as a command "aborted by navigation"."""

    def __init__(self, browser, timeout):
        self.wait = WebDriverWait(browser, timeout,
                                  ignored_exceptions=[StaleElementReferenceException])

    def until(self, condition, message=""):
        def tolerant(browser):
            try:
                return condition(browser)
            except WebDriverException as e:
                if ("does not belong to the document" in str(e)
                        or "aborted by navigation" in str(e)):
                    return False
                raise
        return self.wait.until(tolerant, message)


def waiting(browser, timeout=10):
    return _Waiting(browser, timeout)


def wait_for_path(browser, path, timeout=10):
    waiting(browser, timeout).until(lambda b: b.current_url.split("?")[0].split("#")[0]
                                    .endswith(path))


def wait_heading(browser, heading, timeout=10):
    # The page may be replaced between finding the heading and reading it.
    waiting(browser, timeout).until(
        lambda b: b.find_element(By.TAG_NAME, "h1").text == heading)


def wait_text(browser, element_id, timeout=10):
    waiting(browser, timeout).until(
        lambda b: b.find_element(By.ID, element_id).text.strip())
    return browser.find_element(By.ID, element_id).text


def console_errors(browser):
    return [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]


def text_of(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def value_of(browser, element_id):
    return browser.find_element(By.ID, element_id).get_attribute("value")


def fill(browser, values):
    for element_id, text in values.items():
        field = browser.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(text)


def current_answer(browser):
    _, values = session_cookie.decode(SECRET, browser.get_cookie("currentsession")["value"])
    return values["captcha"]


def open_signup(browser, site):
    browser.get(site.base + "/signup")
    waiting(browser).until(EC.presence_of_element_located((By.ID, "signup-form")))
    return current_answer(browser)


def sign_up(browser, site, username, password, answer=None):
    real = open_signup(browser, site)
    fill(browser, {"username": username, "password": password, "password-confirm": password,
                   "captcha": real if answer is None else answer})
    browser.find_element(By.ID, "signup-submit").click()


def log_in(browser, site, username, password):
    browser.get(site.base + "/account")
    waiting(browser).until(EC.presence_of_element_located((By.ID, "login-form")))
    fill(browser, {"username": username, "password": password})
    browser.find_element(By.ID, "login-submit").click()


def storage_text(browser):
    return browser.execute_script(
        "var out = [];"
        "[localStorage, sessionStorage].forEach(function (s) {"
        "  for (var i = 0; i < s.length; i++) out.push(s.key(i) + '=' + s.getItem(s.key(i))); });"
        "return out.join('\\n');")


def add_user(site, name, password):
    quillon.add_user(site.db_path, name, "bcrypt:" + quillon.bcrypt_hash(password))


@pytest.mark.parametrize("scheme,width", MODES)
def test_the_whole_account_life_cycle(browser, site, scheme, width):
    set_mode(browser, scheme, width)
    mode = f"{scheme}-{width or 'desktop'}"
    open_signup(browser, site)
    check_page(browser, f"signup-{mode}")
    sign_up(browser, site, "alice.b", "first secret")
    wait_for_path(browser, "/success")
    assert browser.find_element(By.TAG_NAME, "h1").text == "Your account is ready"
    check_page(browser, f"success-{mode}")
    assert quillon.bcrypt_matches("first secret", quillon.stored_value(site.db_path, "alice.b"))

    browser.get(site.base + "/account")
    assert "12 hours" in text_of(browser, "login-duration")
    check_page(browser, f"login-{mode}")
    log_in(browser, site, "alice.b", "first secret")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, alice.b."))
    check_page(browser, f"dashboard-{mode}")
    stored = storage_text(browser)
    assert "first secret" not in stored and "bcrypt" not in stored and "alice.b" in stored

    browser.find_element(By.ID, "changepass-link").click()
    waiting(browser).until(EC.presence_of_element_located((By.ID, "changepass-form")))
    assert value_of(browser, "username") == "alice.b"
    check_page(browser, f"changepass-{mode}")
    fill(browser, {"password": "first secret", "newpass": "second secret",
                   "newpass-confirm": "second secret"})
    browser.find_element(By.ID, "changepass-submit").click()
    assert wait_text(browser, "notice") == "Your password has been changed."
    assert quillon.bcrypt_matches("second secret", quillon.stored_value(site.db_path, "alice.b"))
    check_page(browser, f"dashboard-notice-{mode}")

    browser.find_element(By.ID, "deleteacct-link").click()
    waiting(browser).until(EC.presence_of_element_located((By.ID, "deleteacct-form")))
    check_page(browser, f"deleteacct-{mode}")
    fill(browser, {"password": "second secret"})
    browser.find_element(By.ID, "confirm-delete").click()
    browser.find_element(By.ID, "deleteacct-submit").click()
    assert wait_text(browser, "deleted-note") == "Your account has been deleted."
    assert quillon.stored_value(site.db_path, "alice.b") is None
    assert browser.get_cookie("loggedin") is None and storage_text(browser) == ""
    check_page(browser, f"deleted-{mode}")
    assert console_errors(browser) == []


def test_every_form_works_without_scripts(browser_without_scripts, site):
    browser = browser_without_scripts
    browser.get(site.base + "/signup")
    answer = current_answer(browser)
    fill(browser, {"username": "nojs", "password": "pw one", "password-confirm": "pw one",
                   "captcha": answer})
    browser.find_element(By.ID, "signup-submit").click()
    # The answer comes back at the same path, so the path tells nothing of whether it has come:
    # the heading does (the sign-up page may still be shown while the hash is made).
    wait_heading(browser, "Your account is ready")
    check_page(browser, "nojs-success", scripts_off=True)

    log_in(browser, site, "nojs", "pw one")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, nojs."))
    check_page(browser, "nojs-dashboard", scripts_off=True)

    browser.find_element(By.ID, "changepass-link").click()
    fill(browser, {"username": "nojs", "password": "pw one", "newpass": "pw two",
                   "newpass-confirm": "pw two"})
    browser.find_element(By.ID, "changepass-submit").click()
    assert wait_text(browser, "notice") == "Your password has been changed."
    assert quillon.bcrypt_matches("pw two", quillon.stored_value(site.db_path, "nojs"))

    browser.find_element(By.ID, "deleteacct-link").click()
    fill(browser, {"username": "nojs", "password": "pw two"})
    browser.find_element(By.ID, "confirm-delete").click()
    browser.find_element(By.ID, "deleteacct-submit").click()
    assert wait_text(browser, "deleted-note") == (
        "Your account has been deleted, and you are logged out.")
    assert quillon.stored_value(site.db_path, "nojs") is None
    check_page(browser, "nojs-deleted", scripts_off=True)


def test_without_scripts_a_wrong_answer_brings_the_form_back_with_a_new_image(
        browser_without_scripts, site):
    browser = browser_without_scripts
    sign_up(browser, site, "carol", "pw", answer="nope!!")
    assert wait_text(browser, "captcha-error") == (
        "The characters did not match the image. Letter case matters. Type the characters of "
        "the new image.")
    assert value_of(browser, "username") == "carol" and value_of(browser, "password") == ""
    check_page(browser, "nojs-signup-bad-captcha", scripts_off=True)
    fill(browser, {"password": "pw", "password-confirm": "pw",
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    wait_heading(browser, "Your account is ready")
    assert quillon.bcrypt_matches("pw", quillon.stored_value(site.db_path, "carol"))


def test_the_dashboard_without_scripts_never_greets_nobody(browser_without_scripts, site):
    browser = browser_without_scripts
    browser.get(site.base + "/")
    browser.add_cookie({"name": "loggedin", "value": "true", "path": "/"})
    browser.get(site.base + "/account")
    assert text_of(browser, "greeting") == "You are logged in."


def test_a_second_tab_keeps_the_log_in(browser, site):
    add_user(site, "tabs", "pw")
    log_in(browser, site, "tabs", "pw")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, tabs."))
    first = browser.current_window_handle
    browser.switch_to.new_window("tab")
    browser.get(site.base + "/account")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, tabs."))
    browser.switch_to.window(first)
    browser.refresh()
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, tabs."))
    assert browser.get_cookie("loggedin")["value"] == "true"
    assert 43000 < browser.get_cookie("loggedin")["expiry"] - time.time() <= 43200


def test_back_after_log_out_shows_nothing_of_the_account(browser, site):
    add_user(site, "backy", "pw")
    log_in(browser, site, "backy", "pw")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, backy."))
    browser.find_element(By.ID, "logout-link").click()
    assert wait_text(browser, "logout-note") == "You are logged out."
    browser.back()
    waiting(browser).until(EC.presence_of_element_located((By.ID, "login-form")))
    assert "backy" not in browser.find_element(By.TAG_NAME, "body").text
    assert storage_text(browser) == ""


def test_a_long_password_is_explained_before_sending(browser, site):
    answer = open_signup(browser, site)
    fill(browser, {"username": "longpw", "password": LONG, "password-confirm": LONG,
                   "captcha": answer})
    browser.find_element(By.ID, "signup-submit").click()
    assert wait_text(browser, "password-error") == (
        "This password is 73 bytes long; the most is 72. Plain letters and digits take 1 byte, "
        "accented letters 2, emoji 4.")
    check_page(browser, "signup-too-long")
    # Nothing was sent: the same challenge still takes a shorter password.
    fill(browser, {"password": LONG[:-1], "password-confirm": LONG[:-1]})
    browser.find_element(By.ID, "signup-submit").click()
    wait_for_path(browser, "/success")


def test_the_servers_refusal_of_a_long_password_is_told_truly(browser, site):
    add_user(site, "longer", "pw")
    log_in(browser, site, "longer", "pw")
    waiting(browser).until(EC.presence_of_element_located((By.ID, "greeting")))
    browser.get(site.base + "/account/changepass")
    # As a page whose own check lets it through: the server refuses at hashing (500).
    browser.execute_script("window.Quillon.MAX_PASSWORD_BYTES = 1000;")
    fill(browser, {"password": "pw", "newpass": LONG, "newpass-confirm": LONG})
    browser.find_element(By.ID, "changepass-submit").click()
    assert wait_text(browser, "newpass-error").startswith("This password is 73 bytes long")
    assert text_of(browser, "form-error") == ""
    assert quillon.bcrypt_matches("pw", quillon.stored_value(site.db_path, "longer"))


def test_sign_up_errors_are_shown_in_place_and_keep_the_fields(browser, site):
    add_user(site, "bob", "x")
    open_signup(browser, site)
    image = browser.find_element(By.ID, "captcha-image").get_attribute("src")
    fill(browser, {"username": "bob", "password": "pw 1", "password-confirm": "pw 1",
                   "captcha": "nope!!"})
    browser.find_element(By.ID, "signup-submit").click()
    assert wait_text(browser, "captcha-error") == (
        "The characters did not match the image. Letter case matters. Type the characters of "
        "the new image.")
    assert browser.current_url.endswith("/signup")
    assert [value_of(browser, f) for f in ["username", "password", "password-confirm"]] == [
        "bob", "pw 1", "pw 1"]
    body = browser.find_element(By.TAG_NAME, "body").text
    assert body.count("The characters did not match") == 1
    # The wrong answer spent the challenge: a new image is in place.
    assert browser.find_element(By.ID, "captcha-image").get_attribute("src") != image
    assert text_of(browser, "captcha-status") == "A new image is shown."
    check_page(browser, "signup-bad-captcha")

    # The new challenge's answer meets the taken name, which spends it.
    image = browser.find_element(By.ID, "captcha-image").get_attribute("src")
    fill(browser, {"captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    assert wait_text(browser, "username-error").startswith("Someone already has that user name")
    assert browser.find_element(By.ID, "captcha-image").get_attribute("src") != image
    assert value_of(browser, "password") == "pw 1" and value_of(browser, "captcha") == ""
    check_page(browser, "signup-taken")

    # "New image" changes the challenge without touching the fields; its answer works.
    image = browser.find_element(By.ID, "captcha-image").get_attribute("src")
    browser.find_element(By.ID, "new-captcha").click()
    waiting(browser).until(
        lambda b: b.find_element(By.ID, "captcha-image").get_attribute("src") != image)
    assert text_of(browser, "captcha-status") == "A new image is shown."
    fill(browser, {"username": "bobby", "captcha": current_answer(browser)})
    assert value_of(browser, "password") == "pw 1"
    browser.find_element(By.ID, "signup-submit").click()
    wait_for_path(browser, "/success")
    assert quillon.bcrypt_matches("pw 1", quillon.stored_value(site.db_path, "bobby"))


@pytest.mark.parametrize("username,field,message", [
    ("nobody", "username-error", "There is no account with that user name. Check its spelling; "
     "letter case does not matter."),
    ("bob", "password-error", "The password is not correct. Passwords are case-sensitive: "
     "check Caps Lock. Forgotten it? It cannot be reset by mail here: ask the administrator of "
     "this server to set a new one."),
])
def test_log_in_errors_are_shown_in_place(browser, site, username, field, message):
    add_user(site, "bob", "right")
    log_in(browser, site, username, "wrong")
    assert wait_text(browser, field) == message
    assert browser.current_url.endswith("/account")
    assert value_of(browser, "username") == username
    assert browser.find_element(By.TAG_NAME, "body").text.count(message) == 1
    check_page(browser, "login-" + field)


def test_a_wrong_current_password_changes_nothing(browser, site):
    add_user(site, "carl", "right")
    log_in(browser, site, "carl", "right")
    waiting(browser).until(EC.presence_of_element_located((By.ID, "greeting")))
    before = quillon.stored_value(site.db_path, "carl")
    for page, fields in [("/account/changepass", {"password": "wrong", "newpass": "n",
                                                  "newpass-confirm": "n"}),
                         ("/account/deleteacct", {"password": "wrong"})]:
        browser.get(site.base + page)
        fill(browser, fields)
        if page.endswith("deleteacct"):
            browser.find_element(By.ID, "confirm-delete").click()
        browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        assert wait_text(browser, "password-error").startswith("The password is not correct")
        assert quillon.stored_value(site.db_path, "carl") == before


@pytest.mark.parametrize("scheme,width", MODES)
def test_every_page_in_each_scheme_and_width(browser, site, scheme, width):
    set_mode(browser, scheme, width)
    for path in ["/", "/quillon", "/signup", "/account", "/account/logout",
                 "/account/changepass", "/account/deleteacct", "/success", "/taken",
                 "/usererror", "/accounterror", "/badcaptcha", "/signuperror", "/loginerror",
                 "/invalidtoken", "/invaliduser", "/badpassword", "/baduser"]:
        browser.get(site.base + path)
        assert browser.find_element(By.TAG_NAME, "h1").text, path
        assert browser.find_element(By.CSS_SELECTOR, "meta[name=description]").get_attribute(
            "content")
        check_page(browser, f"page{path.replace('/', '_')}-{scheme}-{width or 'desktop'}")
    browser.get(site.base + "/signup")
    image = browser.find_element(By.ID, "captcha-image")
    assert (image.get_dom_attribute("width"), image.get_dom_attribute("height")) == ("500", "100")
    width, height = browser.execute_script(
        "return [arguments[0].clientWidth, arguments[0].clientHeight]", image)
    assert width <= browser.execute_script("return window.innerWidth")
    assert width == pytest.approx(height * 5, abs=2)  # scaled whole, not clipped
    audio = browser.find_element(By.ID, "captcha-audio")
    assert (audio.get_dom_attribute("preload"), audio.get_dom_attribute("controls")) == ("none", "true")
    assert audio.get_dom_attribute("src") == "/signup/audio"
    assert browser.find_element(By.ID, "captcha-audio-link").get_attribute("href").endswith(
        "/signup/audio")
    assert "Letter case matters" in text_of(browser, "captcha-hint")
    assert "Some names" in text_of(browser, "username-hint")
    assert console_errors(browser) == []


@pytest.mark.parametrize("setting, message", [
    ("loginrate", "Too many attempts from your network. Please wait about 10 minutes and try "
     "again."),
    ("userloginrate", "Too many failed log-ins for this name: wait about 10 minutes, or log in "
     "from a browser you used before."),
])
def test_too_many_attempts_are_explained_in_place(browser, tmp_path, setting, message):
    site = start_default(tmp_path / "limited", **{setting: "1/600"})
    try:
        add_user(site, "dora", "right")
        log_in(browser, site, "dora", "wrong")
        wait_text(browser, "password-error")
        log_in(browser, site, "dora", "right")
        assert wait_text(browser, "form-error") == message
        assert browser.current_url.endswith("/account")
        assert browser.find_element(By.ID, "login-submit").is_enabled()
        check_page(browser, f"login-too-many-{setting}")
    finally:
        site.stop()


def test_a_browser_that_logged_in_before_gets_through_a_lock_out(browser, tmp_path):
    site = start_default(tmp_path / "locked", userloginrate="1/900", usernamerate="2/3600")
    try:
        add_user(site, "dora", "right")
        log_in(browser, site, "Dora", "right")
        waiting(browser).until(
            EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, dora."))
        device = browser.get_cookie("knowndevice")
        assert (device["httpOnly"], device["sameSite"], device["path"]) == (True, "Strict", "/")
        browser.find_element(By.ID, "logout-link").click()
        assert wait_text(browser, "logout-note") == "You are logged out."

        # Guesses from two networks lock the name for everyone else.
        for address in ("198.51.100.1", "198.51.100.2"):
            reply = requests.post(site.base + "/api/login", headers={"X-Forwarded-For": address},
                                  json={"username": "dora", "password": "guess"})
            assert reply.status_code == 403
        refused = requests.post(site.base + "/api/login", json={"username": "dora",
                                                                "password": "right"})
        assert (refused.status_code, refused.text) == (429, "Too many failed log-ins for this name")

        log_in(browser, site, "dora", "right")
        waiting(browser).until(
            EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, dora."))
        browser.find_element(By.ID, "logout-link").click()
        wait_text(browser, "logout-note")
        browser.delete_cookie("knowndevice")
        log_in(browser, site, "dora", "right")
        assert wait_text(browser, "form-error") == (
            "Too many failed log-ins for this name: wait about 30 minutes, or log in from a "
            "browser you used before.")
    finally:
        site.stop()


MAIL = {"maildomain": "example.org", "imaphost": "imap.example.org", "smtphost": "smtp.example.org",
        "smtpport": "587"}
IMAP = "server imap.example.org, port 993, security SSL/TLS"
SMTP = ("server smtp.example.org, port 587, security STARTTLS, with the same user name and "
        "password")


@pytest.fixture
def mail_site(tmp_path):
    service = start_default(tmp_path / "mail", **MAIL)
    yield service
    service.stop()


def assert_mail_settings(browser, name):
    assert text_of(browser, "mail-address") == f"{name}@example.org"
    assert text_of(browser, "mail-username") == (
        f"{name} (your user name alone, without @example.org)")
    assert (text_of(browser, "imap-settings"), text_of(browser, "smtp-settings")) == (IMAP, SMTP)


@pytest.mark.parametrize("scheme,width", MODES)
def test_the_mail_address_and_settings_are_shown(browser, mail_site, scheme, width):
    set_mode(browser, scheme, width)
    mode = f"{scheme}-{width or 'desktop'}"
    open_signup(browser, mail_site)
    assert not browser.find_element(By.ID, "address-preview").is_displayed()
    assert text_of(browser, "username-domain") == "@example.org"
    browser.find_element(By.ID, "username").send_keys("ann.")
    assert text_of(browser, "address-preview") == "Your mail address will be ann.@example.org"
    browser.find_element(By.ID, "username").send_keys("lee")
    assert text_of(browser, "address-preview") == "Your mail address will be ann.lee@example.org"
    check_page(browser, f"mail-signup-{mode}")
    fill(browser, {"password": "pw", "password-confirm": "pw", "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    wait_for_path(browser, "/success")
    assert text_of(browser, "success-address") == "ann.lee@example.org"
    assert_mail_settings(browser, "ann.lee")
    check_page(browser, f"mail-success-{mode}")

    log_in(browser, mail_site, "ann.lee", "pw")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, ann.lee."))
    assert text_of(browser, "dashboard-address") == "ann.lee@example.org"
    assert_mail_settings(browser, "ann.lee")
    check_page(browser, f"mail-dashboard-{mode}")
    assert console_errors(browser) == []


def test_the_mail_settings_without_scripts(browser_without_scripts, mail_site):
    browser = browser_without_scripts
    browser.get(mail_site.base + "/signup")
    assert text_of(browser, "username-domain") == "@example.org"
    assert not browser.find_element(By.ID, "address-preview").is_displayed()
    set_mode(browser, "dark", PHONE)
    check_page(browser, "nojs-mail-signup-dark-390", scripts_off=True)
    fill(browser, {"username": "bo", "password": "pw", "password-confirm": "pw",
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    wait_heading(browser, "Your account is ready")
    assert text_of(browser, "success-address") == "bo@example.org"
    assert_mail_settings(browser, "bo")
    check_page(browser, "nojs-mail-success-dark-390", scripts_off=True)
    log_in(browser, mail_site, "bo", "pw")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, bo."))
    assert text_of(browser, "dashboard-address") == "bo@example.org"
    assert_mail_settings(browser, "bo")
    check_page(browser, "nojs-mail-dashboard-dark-390", scripts_off=True)


def test_without_mail_settings_the_pages_name_no_address(browser, site):
    open_signup(browser, site)
    browser.find_element(By.ID, "username").send_keys("cy")
    assert browser.find_elements(By.CSS_SELECTOR,
                                 "#username-domain, #address-preview, .domain-suffix") == []
    fill(browser, {"password": "pw", "password-confirm": "pw", "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    wait_for_path(browser, "/success")
    assert "your user name at this server's domain" in browser.find_element(By.ID, "main").text
    log_in(browser, site, "cy", "pw")
    waiting(browser).until(
        EC.text_to_be_present_in_element((By.ID, "greeting"), "Hello, cy."))
    for page in ("success", "dashboard"):
        assert browser.find_elements(By.CSS_SELECTOR, "#mail-settings, .mail-name") == [], page
        if page == "success":
            browser.back()


@pytest.mark.parametrize("setting, wait", [
    ("loginrate", "Please wait 10 minutes and try again."),
    ("userloginrate", "Please wait 10 minutes, or log in from a browser you have logged in with "
     "before."),
])
def test_a_limited_form_post_explains_the_wait(browser_without_scripts, tmp_path, setting, wait):
    site = start_default(tmp_path / "limited", **{setting: "1/600"})
    try:
        browser = browser_without_scripts
        set_mode(browser, "dark", PHONE)
        log_in(browser, site, "nobody", "pw")
        assert wait_text(browser, "username-error").startswith("There is no account")
        log_in(browser, site, "nobody", "pw")
        # The form again, with the wait above its button and the focus on it.
        assert wait_text(browser, "form-error").endswith(wait)
        assert value_of(browser, "username") == "nobody"
        assert browser.switch_to.active_element.get_attribute("id") == "form-error"
        check_page(browser, f"nojs-too-many-{setting}-dark-390", scripts_off=True)
    finally:
        site.stop()


def operator(site, *args):
    """The binary as the operator runs it, in the service's working directory."""
    import subprocess
    ran = subprocess.run([quillon.BINARY, *args], cwd=site.workdir, capture_output=True,
                         text=True, timeout=30)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout


@pytest.mark.parametrize("scripts", [True, False])
@pytest.mark.parametrize("mode", ["closed", "approval", "invite"])
def test_each_sign_up_mode_end_to_end(request, tmp_path, mode, scripts):
    browser = request.getfixturevalue("browser" if scripts else "browser_without_scripts")
    label = f"{mode}-{'js' if scripts else 'nojs'}"
    site = start_default(tmp_path / "modes", signupmode=mode, admincontact="admin@example.org",
                         askreason="true")
    try:
        if mode == "closed":
            browser.get(site.base + "/signup")
            assert text_of(browser, "signup-closed").startswith("Sign-up is closed")
            link = browser.find_element(By.CSS_SELECTOR, "#admin-contact a")
            assert link.get_attribute("href") == "mailto:admin@example.org"
            assert browser.find_elements(By.ID, "signup-form") == []
            check_page(browser, f"signup-{label}", scripts_off=not scripts)
            return
        if mode == "invite":
            out = operator(site, "invite", "create")
            link = next(line for line in out.splitlines() if line.startswith("Link: "))[6:]
            browser.get(link)
            waiting(browser).until(EC.presence_of_element_located((By.ID, "signup-form")))
            code = link.split("invite=")[1]
            assert value_of(browser, "invite") == code
            # A wrong code costs the image and says why.
            fill(browser, {"invite": "wrong", "username": "dana", "password": "pw",
                           "password-confirm": "pw", "captcha": current_answer(browser)})
            browser.find_element(By.ID, "signup-submit").click()
            assert wait_text(browser, "invite-error").startswith("This invite code is not valid")
            check_page(browser, f"signup-bad-invite-{label}", scripts_off=not scripts)
            fill(browser, {"invite": code})
        else:
            open_signup(browser, site)
            assert "administrator looks at each request" in text_of(browser, "signup-approval")
            fill(browser, {"reason": "I sing in the choir"})
        fill(browser, {"username": "dana", "password": "pw", "password-confirm": "pw",
                       "captcha": current_answer(browser)})
        check_page(browser, f"signup-{label}", scripts_off=not scripts)
        browser.find_element(By.ID, "signup-submit").click()
        if mode == "invite":
            wait_heading(browser, "Your account is ready")
        else:
            wait_heading(browser, "Request received")
            assert "waits for the administrator's approval" in text_of(browser, "held-note")
            check_page(browser, f"held-{label}", scripts_off=not scripts)
            assert quillon.stored_value(site.db_path, "dana") is None
            assert "I sing in the choir" in operator(site, "pending", "list")
            operator(site, "pending", "approve", "dana")
        assert quillon.bcrypt_matches("pw", quillon.stored_value(site.db_path, "dana"))
        if scripts:  # the refused code's 403 is the one network line
            assert [e for e in console_errors(browser) if e["source"] != "network"] == []
    finally:
        site.stop()
