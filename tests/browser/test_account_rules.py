"""The rules for new user names and passwords on the default pages, as shipped: said before the
person types, checked as they type, the lower-case name offered for one typed with capitals, a
strength hint, the show-password switch, and the server's refusals in place, with and without
scripts."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

import quillon
from conftest import start_default
from test_browser import (add_user, check_page, console_errors, current_answer, fill, log_in,
                          open_signup, text_of, value_of, wait_for_path, wait_heading, wait_text,
                          waiting)

STRONG = "lantern orbit meadow"


@pytest.fixture
def site(tmp_path):
    service = start_default(tmp_path / "site", env=quillon.SHIPPED_PASSWORD_RULES,
                            **quillon.NO_LIMITS)
    yield service
    service.stop()


def shown(browser, element_id):
    return browser.find_element(By.ID, element_id).is_displayed()


def test_the_rules_are_said_before_anything_is_typed(browser, site):
    open_signup(browser, site)
    assert text_of(browser, "username-hint").startswith(
        "Lower-case letters (a–z) and digits (0–9), with single full stops (.) between them")
    assert "at most 64 characters" in text_of(browser, "username-hint")
    hint = text_of(browser, "password-hint")
    assert hint.startswith("At least 8 characters, not easy to guess, and without your user name.")
    assert "byte" not in hint
    assert not shown(browser, "password-strength") and not shown(browser, "username-suggestion")
    browser.get(site.base + "/account/changepass")
    assert text_of(browser, "newpass-hint").startswith("At least 8 characters")
    assert "byte" not in text_of(browser, "newpass-hint")


def test_a_name_with_capitals_is_offered_in_lower_case_and_taken_with_a_click(browser, site):
    open_signup(browser, site)
    fill(browser, {"username": "Mary.Smith"})
    waiting(browser).until(lambda b: shown(b, "username-suggestion"))
    assert text_of(browser, "username-suggestion-button") == "Use mary.smith?"
    assert text_of(browser, "username-error") == "User names are written in lower case."
    check_page(browser, "rules-name-suggestion")
    browser.find_element(By.ID, "username-suggestion-button").click()
    assert value_of(browser, "username") == "mary.smith"
    assert not shown(browser, "username-suggestion") and text_of(browser, "username-error") == ""
    fill(browser, {"password": STRONG, "password-confirm": STRONG,
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    wait_for_path(browser, "/success")
    assert quillon.bcrypt_matches(STRONG, quillon.stored_value(site.db_path, "mary.smith"))
    assert console_errors(browser) == []


@pytest.mark.parametrize("typed,while_typing,after", [
    (".lead", "A user name cannot begin with a full stop.", None),
    ("a..b", "A user name cannot have two full stops in a row.", None),
    ("a b", "Use only lower-case letters (a–z), digits (0–9) and full stops (.).", None),
    ("trail.", "", "A user name cannot end with a full stop."),  # a name on its way until then
    ("mary.smith", "", ""),
])
def test_the_name_is_checked_as_it_is_typed(browser, site, typed, while_typing, after):
    open_signup(browser, site)
    fill(browser, {"username": typed})
    assert text_of(browser, "username-error") == while_typing
    browser.find_element(By.ID, "password").click()  # leaves the field
    assert text_of(browser, "username-error") == (while_typing if after is None else after)


def test_a_refused_name_is_not_sent_and_the_challenge_stays(browser, site):
    answer = open_signup(browser, site)
    fill(browser, {"username": "a..b", "password": STRONG, "password-confirm": STRONG,
                   "captcha": answer})
    browser.find_element(By.ID, "signup-submit").click()
    assert wait_text(browser, "username-error") == (
        "A user name cannot have two full stops in a row.")
    # 64 characters at most: the field takes no more.
    fill(browser, {"username": "b" * 70})
    assert value_of(browser, "username") == "b" * 64
    fill(browser, {"username": "a.b"})
    browser.find_element(By.ID, "signup-submit").click()
    wait_for_path(browser, "/success")
    assert quillon.stored_value(site.db_path, "a.b") is not None


@pytest.mark.parametrize("page,field,name", [("/signup", "password", "erin.k"),
                                             ("/account/changepass", "newpass", "erin.k")])
def test_the_password_is_checked_and_rated_as_it_is_typed(browser, site, page, field, name):
    browser.get(site.base + page)
    fill(browser, {"username": name})
    strength = f"{field}-strength"
    for typed, said in [
        ("abc", "Too short: use at least 8 characters (3 so far)."),
        ("éééé", "Too short: use at least 8 characters (4 so far)."),  # characters, not bytes
        ("ErinK-lantern", "Contains your user name: choose a password without it."),
        ("password1", "Too easy to guess: add more words or characters."),
        ("aaaaaaaaaa", "Too easy to guess: add more words or characters."),
        (STRONG, "Estimated strength: strong."),
    ]:
        fill(browser, {field: typed})
        assert text_of(browser, strength) == said, typed
    check_page(browser, f"rules-strength-{field}")
    browser.find_element(By.ID, field).send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
    assert not shown(browser, strength)


@pytest.mark.parametrize("page,fields", [("/signup", ["password", "password-confirm"]),
                                         ("/account/changepass", ["newpass", "newpass-confirm"])])
def test_the_show_password_switch(browser, site, page, fields):
    browser.get(site.base + page)
    switch = browser.find_element(By.ID, f"{fields[0]}-reveal")
    assert shown(browser, f"{fields[0]}-reveal")
    label = browser.find_element(By.CSS_SELECTOR, f"label[for='{fields[0]}-reveal']")
    assert label.text == "Show password"
    fill(browser, {fields[0]: STRONG})
    types = lambda: [browser.find_element(By.ID, f).get_attribute("type") for f in fields]
    assert types() == ["password", "password"]
    label.click()
    assert switch.is_selected() and types() == ["text", "text"]
    assert value_of(browser, fields[0]) == STRONG
    check_page(browser, f"rules-shown-{fields[0]}")
    switch.send_keys(Keys.SPACE)  # the keyboard works it too
    assert not switch.is_selected() and types() == ["password", "password"]


def test_without_scripts_there_is_no_switch_and_the_server_says_what_is_wrong(
        browser_without_scripts, site):
    browser = browser_without_scripts
    browser.get(site.base + "/signup")
    assert not shown(browser, "password-reveal")
    fill(browser, {"username": "Mary.Smith", "password": STRONG, "password-confirm": STRONG,
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    waiting(browser).until(lambda b: text_of(b, "username-error").startswith("Use mary.smith?"))
    assert value_of(browser, "username") == "mary.smith"
    check_page(browser, "rules-nojs-suggestion", scripts_off=True)

    # The browser itself holds back a password shorter than the rule; the estimate is the
    # server's.
    assert browser.find_element(By.ID, "password").get_attribute("minlength") == "8"
    fill(browser, {"password": "password1", "password-confirm": "password1",
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    waiting(browser).until(lambda b: text_of(b, "password-error").startswith(
        "This password is too easy to guess: add more words or characters."))
    assert quillon.stored_value(site.db_path, "mary.smith") is None
    fill(browser, {"password": STRONG, "password-confirm": STRONG,
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    wait_heading(browser, "Your account is ready")
    assert quillon.bcrypt_matches(STRONG, quillon.stored_value(site.db_path, "mary.smith"))


def test_the_servers_refusal_comes_back_beside_the_password(browser, site):
    # "password1" reads as weak here too, but only the server holds a form back for it.
    open_signup(browser, site)
    image = browser.find_element(By.ID, "captcha-image").get_attribute("src")
    fill(browser, {"username": "erin", "password": "password1", "password-confirm": "password1",
                   "captcha": current_answer(browser)})
    browser.find_element(By.ID, "signup-submit").click()
    assert wait_text(browser, "password-error") == (
        "This password is too easy to guess: add more words or characters. Then type the "
        "characters of the new image.")
    assert browser.find_element(By.ID, "captcha-image").get_attribute("src") != image
    assert quillon.stored_value(site.db_path, "erin") is None
    check_page(browser, "rules-refused-password")

    add_user(site, "finn", "current one")
    log_in(browser, site, "finn", "current one")
    waiting(browser).until(EC.presence_of_element_located((By.ID, "changepass-link")))
    browser.find_element(By.ID, "changepass-link").click()
    waiting(browser).until(EC.presence_of_element_located((By.ID, "changepass-form")))
    fill(browser, {"password": "current one", "newpass": "qwertyuiop",
                   "newpass-confirm": "qwertyuiop"})
    browser.find_element(By.ID, "changepass-submit").click()
    assert wait_text(browser, "newpass-error") == (
        "This password is too easy to guess: add more words or characters.")
    assert quillon.bcrypt_matches("current one", quillon.stored_value(site.db_path, "finn"))
    # The browser notes each 402 as a failed load; the scripts themselves raised nothing.
    assert [e for e in console_errors(browser) if e["source"] != "network"] == []
