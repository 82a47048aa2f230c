"""The default pages in a real browser: the whole account life cycle and every error page."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

import quillon
import session_cookie
from conftest import SHOTS, start_default

SECRET = "test-secret-key"


def wait_for_path(browser, path, timeout=10):
    WebDriverWait(browser, timeout).until(lambda b: b.current_url.split("?")[0].endswith(path))


def shot(browser, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(SHOTS / f"{name}.png"))


def console_errors(browser):
    return [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]


def fill(browser, values):
    for element_id, text in values.items():
        field = browser.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(text)


def open_signup(browser, site):
    browser.get(site.base + "/signup")
    WebDriverWait(browser, 10).until(EC.presence_of_element_located((By.ID, "signup-form")))
    cookie = browser.get_cookie("currentsession")["value"]
    _, values = session_cookie.decode(SECRET, cookie)
    return values["captcha"]


def sign_up(browser, site, username, password, answer=None):
    real = open_signup(browser, site)
    fill(browser, {"username": username, "password": password, "password-confirm": password,
                   "captcha": real if answer is None else answer})
    browser.find_element(By.ID, "signup-submit").click()


def log_in(browser, site, username, password):
    browser.get(site.base + "/account")
    WebDriverWait(browser, 10).until(EC.presence_of_element_located((By.ID, "login-form")))
    fill(browser, {"username": username, "password": password})
    browser.find_element(By.ID, "login-submit").click()


def test_the_whole_account_life_cycle(browser, site):
    sign_up(browser, site, "alice.b", "first secret")
    wait_for_path(browser, "/success")
    shot(browser, "success")
    assert quillon.bcrypt_matches("first secret", quillon.stored_value(site.db_path, "alice.b"))

    log_in(browser, site, "alice.b", "first secret")
    wait_for_path(browser, "/account")
    WebDriverWait(browser, 10).until(
        EC.text_to_be_present_in_element((By.ID, "dashboard-user"), "alice.b"))
    shot(browser, "dashboard")

    browser.find_element(By.ID, "changepass-link").click()
    WebDriverWait(browser, 10).until(EC.presence_of_element_located((By.ID, "changepass-form")))
    shot(browser, "changepass")
    fill(browser, {"newpass": "second secret", "newpass-confirm": "second secret"})
    browser.find_element(By.ID, "changepass-submit").click()
    WebDriverWait(browser, 10).until(
        lambda b: quillon.bcrypt_matches("second secret",
                                         quillon.stored_value(site.db_path, "alice.b")))
    wait_for_path(browser, "/account")

    browser.get(site.base + "/account/logout")
    shot(browser, "logout")
    assert browser.get_cookie("loggedin") is None or browser.get_cookie("loggedin")["value"] != "true"

    log_in(browser, site, "alice.b", "second secret")
    wait_for_path(browser, "/account")
    WebDriverWait(browser, 10).until(EC.presence_of_element_located((By.ID, "deleteacct-link")))
    browser.find_element(By.ID, "deleteacct-link").click()
    WebDriverWait(browser, 10).until(EC.presence_of_element_located((By.ID, "deleteacct-form")))
    shot(browser, "deleteacct")
    browser.find_element(By.ID, "confirm-delete").click()
    browser.find_element(By.ID, "deleteacct-submit").click()
    WebDriverWait(browser, 10).until(
        lambda b: quillon.stored_value(site.db_path, "alice.b") is None)
    assert console_errors(browser) == []


@pytest.mark.parametrize("case,page", [
    ("wrong captcha", "/badcaptcha"),
    ("taken", "/taken"),
    ("wrong password", "/badpassword"),
    ("unknown user", "/invaliduser"),
])
def test_error_paths_reach_their_pages(browser, site, case, page):
    quillon.add_user(site.db_path, "bob", "bcrypt:" + quillon.bcrypt_hash("right"))
    if case == "wrong captcha":
        sign_up(browser, site, "carol", "pw", answer="nope!!")
    elif case == "taken":
        sign_up(browser, site, "bob", "pw")
    elif case == "wrong password":
        log_in(browser, site, "bob", "wrong")
    else:
        log_in(browser, site, "nobody", "pw")
    wait_for_path(browser, page)
    shot(browser, page.strip("/"))
    assert browser.find_element(By.TAG_NAME, "h1").text


def test_a_bad_user_name_is_explained_before_posting(browser, site):
    open_signup(browser, site)
    fill(browser, {"username": "Bad Name", "password": "pw", "password-confirm": "pw",
                   "captcha": "x"})
    browser.find_element(By.ID, "signup-submit").click()
    WebDriverWait(browser, 5).until(lambda b: b.find_element(By.ID, "form-error").text.strip())
    assert browser.current_url.endswith("/signup")
    shot(browser, "signup-bad-name")


def test_every_page_renders_without_console_errors(browser, site):
    for path in ["/", "/quillon", "/signup", "/account", "/account/logout", "/success", "/taken",
                 "/usererror", "/accounterror", "/badcaptcha", "/signuperror", "/loginerror",
                 "/invalidtoken", "/invaliduser", "/badpassword", "/baduser"]:
        browser.get(site.base + path)
        assert browser.find_element(By.TAG_NAME, "h1").text, path
        shot(browser, "page" + path.replace("/", "_"))
    browser.set_window_size(375, 800)  # a phone's width
    browser.get(site.base + "/signup")
    assert browser.find_element(By.ID, "captcha-image").size["width"] <= 375
    shot(browser, "signup-phone")
    assert console_errors(browser) == []


def test_too_many_attempts_are_explained_in_place(browser, tmp_path):
    site = start_default(tmp_path / "limited", userloginrate="1/600")
    try:
        quillon.add_user(site.db_path, "dora", "bcrypt:" + quillon.bcrypt_hash("right"))
        log_in(browser, site, "dora", "wrong")
        wait_for_path(browser, "/badpassword")
        log_in(browser, site, "dora", "right")
        WebDriverWait(browser, 5).until(lambda b: b.find_element(By.ID, "form-error").text)
        assert browser.find_element(By.ID, "form-error").text == (
            "Too many attempts from your network. Please wait about 10 minutes and try again.")
        assert browser.current_url.endswith("/account")
        assert browser.find_element(By.ID, "login-submit").is_enabled()
        shot(browser, "login-too-many")
    finally:
        site.stop()
