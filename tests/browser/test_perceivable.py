"""Errors every person perceives, with scripts and without: each message reaches a screen
reader (a live region that changes, or the focus on its field), an incomplete form names every
problem at once, long names wrap on a phone, the captcha's label stands at its box, a tick box
is not called invalid before anyone touched it, and the dashboard does not shift while it fills
in. What a screen reader gets is read from Chromium's accessibility tree."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

import quillon
from conftest import start_default
from test_browser import (PHONE, add_user, check_page, current_answer, fill, log_in,
                          open_signup, set_mode, text_of, value_of, wait_heading, wait_text,
                          waiting)

SCRIPTS = [True, False]

# Records each time a live region's words change to something new: what a screen reader reads
# out. Filling a region with the words it already shows is no change, so it is not recorded.
RECORD_LIVE_REGIONS = """
window.said = [];
var last = new Map();
new MutationObserver(function () {
  document.querySelectorAll('[aria-live], [role=alert], [role=status]').forEach(function (r) {
    var words = r.textContent.trim();
    if (words === (last.get(r) || '')) return;
    last.set(r, words);
    if (words) window.said.push(r.id + ': ' + words);
  });
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def pick(request, scripts):
    return request.getfixturevalue("browser" if scripts else "browser_without_scripts")


def ax_node(browser, selector):
    """The accessibility node of the element: role, name, description and its properties
    (invalid, live, focused, ...), as Chromium gives them to a screen reader."""
    root = browser.execute_cdp_cmd("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
    node = browser.execute_cdp_cmd("DOM.querySelector", {"nodeId": root, "selector": selector})
    ax = browser.execute_cdp_cmd("Accessibility.getPartialAXTree", {
        "nodeId": node["nodeId"], "fetchRelatives": False})["nodes"][0]
    found = {key: ax.get(key, {}).get("value") for key in ("role", "name", "description")}
    found.update({p["name"]: p["value"].get("value") for p in ax.get("properties", [])})
    return found


def focused_id(browser):
    return browser.switch_to.active_element.get_attribute("id")


@pytest.mark.parametrize("scripts", SCRIPTS)
@pytest.mark.parametrize("form", ["log-in", "sign-up"])
def test_a_repeated_message_is_read_out_each_time(request, site, scripts, form):
    """Wrong twice, sent with Enter from the field itself: the message is read out both times,
    with scripts through its live region, without them by the focus on its field."""
    browser = pick(request, scripts)
    add_user(site, "bob", "right")
    if form == "log-in":
        field, error = "password", "password-error"
        message = "The password is not correct."
        browser.get(site.base + "/account")
        fill(browser, {"username": "bob"})
    else:
        field, error = "captcha", "captcha-error"
        message = "The characters did not match the image."
        open_signup(browser, site)
        fill(browser, {"username": "carol", "password": "pw", "password-confirm": "pw"})
    if scripts:
        browser.execute_script(RECORD_LIVE_REGIONS)

    def said():
        return [words for words in browser.execute_script("return window.said")
                if words.startswith(error + ": ")]

    for attempt in range(2):
        page = browser.find_element(By.TAG_NAME, "html")
        box = browser.find_element(By.ID, field)
        box.clear()
        box.send_keys("wrong!", Keys.ENTER)
        if scripts:
            waiting(browser).until(lambda b: len(said()) > attempt)
        else:
            waiting(browser).until(EC.staleness_of(page))
            wait_text(browser, error)
        assert text_of(browser, error).startswith(message)
        assert focused_id(browser) == field
        node = ax_node(browser, "#" + field)
        assert node["invalid"] == "true" and message in node["description"]
        if form == "sign-up" and not scripts:  # the form came back without the passwords
            fill(browser, {"password": "pw", "password-confirm": "pw"})
    if scripts:
        assert len(said()) == 2 and said()[0] == said()[1]
        assert said()[0].startswith(f"{error}: {message}")
        assert ax_node(browser, "#" + error)["live"] == "polite"
    check_page(browser, f"repeated-{form}-{'js' if scripts else 'nojs'}",
               scripts_off=not scripts)


# Each form, and the messages its empty post shows, in the order of its fields.
EMPTY_FORMS = [
    ("/signup", "signup-submit", ["username", "password", "password-confirm", "captcha"]),
    ("/account", "login-submit", ["username", "password"]),
    ("/account/changepass", "changepass-submit",
     ["username", "password", "newpass", "newpass-confirm"]),
    ("/account/deleteacct", "deleteacct-submit", ["username", "password", "confirm-delete"]),
]


@pytest.mark.parametrize("scripts", SCRIPTS)
@pytest.mark.parametrize("path,button,fields", EMPTY_FORMS)
def test_an_empty_form_names_every_problem_at_once(request, site, scripts, path, button, fields):
    browser = pick(request, scripts)
    browser.get(site.base + path)
    heading = browser.find_element(By.TAG_NAME, "h1").text
    browser.find_element(By.ID, button).click()
    if not scripts:
        wait_heading(browser, heading)
    waiting(browser).until(lambda b: all(text_of(b, f + "-error") for f in fields))
    for field in fields:
        assert ax_node(browser, "#" + field)["invalid"] == "true", field
    assert focused_id(browser) == fields[0]
    check_page(browser, f"empty{path.replace('/', '-')}-{'js' if scripts else 'nojs'}",
               scripts_off=not scripts)


LONG_NAME = ("abcdefghij" * 7)[:64]
MAIL = {"maildomain": "example.org", "imaphost": "imap.example.org",
        "smtphost": "smtp.example.org"}

# Sums every layout shift of the page so far and over the next second: its cumulative layout
# shift, shifts right after a person's input included.
MEASURE_SHIFT = """
var done = arguments[arguments.length - 1];
var total = 0;
new PerformanceObserver(function (list) {
  list.getEntries().forEach(function (e) { total += e.value; });
}).observe({type: 'layout-shift', buffered: true});
setTimeout(function () { done(total); }, 1000);
"""


def slow_link(browser, latency_ms):
    """A phone's link: each request waits latency_ms, nothing comes from the cache, so a page
    is painted before its scripts have arrived (0 restores the plain loopback)."""
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": latency_ms > 0})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": False, "latency": latency_ms, "downloadThroughput": -1,
        "uploadThroughput": -1})


def layout_shift(browser, scripts_off):
    """The page's layout shift so far and over the next second; with the pages' scripts off,
    they are let on for the measurement alone, as for axe."""
    if scripts_off:
        browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
    try:
        return browser.execute_async_script(MEASURE_SHIFT)
    finally:
        if scripts_off:
            browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})


def page_width(browser):
    return browser.execute_script("return document.documentElement.scrollWidth")


@pytest.mark.parametrize("scripts", SCRIPTS)
def test_a_long_name_on_a_phone_wraps_and_the_dashboard_holds_still(request, tmp_path, scripts):
    browser = pick(request, scripts)
    site = start_default(tmp_path / "mail", **MAIL)
    label = "js" if scripts else "nojs"
    try:
        set_mode(browser, "light", PHONE)
        answer = open_signup(browser, site)
        fill(browser, {"username": LONG_NAME, "password": "pw one", "password-confirm": "pw one",
                       "captcha": answer})
        browser.find_element(By.ID, "signup-submit").click()
        wait_heading(browser, "Your account is ready")
        assert text_of(browser, "success-address") == LONG_NAME + "@example.org"
        assert page_width(browser) <= PHONE
        check_page(browser, f"long-name-success-{label}", scripts_off=not scripts)

        log_in(browser, site, LONG_NAME, "pw one")
        waiting(browser).until(EC.presence_of_element_located((By.ID, "dashboard-address")))
        assert text_of(browser, "dashboard-address") == LONG_NAME + "@example.org"
        assert page_width(browser) <= PHONE
        slow_link(browser, 300)
        browser.get(site.base + "/account")
        shifts = [layout_shift(browser, not scripts)]
        # The same after a password change, whose dashboard says so.
        browser.find_element(By.ID, "changepass-link").click()
        fill(browser, {"password": "pw one", "newpass": "pw two", "newpass-confirm": "pw two"})
        browser.find_element(By.ID, "changepass-submit").click()
        assert wait_text(browser, "notice") == "Your password has been changed."
        shifts.append(layout_shift(browser, not scripts))
        assert page_width(browser) <= PHONE
        print(f"dashboard layout shift at {PHONE} px, scripts {label}: {shifts}")
        assert max(shifts) < 0.01
        slow_link(browser, 0)
        check_page(browser, f"long-name-dashboard-{label}", scripts_off=not scripts)
    finally:
        slow_link(browser, 0)
        site.stop()


@pytest.mark.parametrize("scripts", SCRIPTS)
@pytest.mark.parametrize("width", [None, PHONE])
def test_the_captcha_label_stands_at_its_box(request, site, scripts, width):
    browser = pick(request, scripts)
    set_mode(browser, "light", width)
    open_signup(browser, site)
    label, box = browser.execute_script(
        "var l = document.querySelector('label[for=captcha]').getBoundingClientRect();"
        "var b = document.getElementById('captcha').getBoundingClientRect();"
        "return [l.bottom, b.top];")
    assert 0 <= box - label <= 12, (label, box)
    assert ax_node(browser, "#captcha")["name"] == "Type the characters in the image"


@pytest.mark.parametrize("scripts", SCRIPTS)
def test_the_deletion_tick_box_is_not_called_invalid_before_it_is_used(request, site, scripts):
    browser = pick(request, scripts)
    add_user(site, "dana", "pw")
    browser.get(site.base + "/account/deleteacct")
    box = ax_node(browser, "#confirm-delete")
    assert (box["role"], box["invalid"]) == ("checkbox", "false")
    assert browser.execute_script(
        "return document.querySelectorAll('#confirm-delete:invalid').length") == 0
    check_page(browser, f"deleteacct-untouched-{'js' if scripts else 'nojs'}",
               scripts_off=not scripts)
    # Sent without the tick: now it is, and says why.
    fill(browser, {"username": "dana", "password": "pw"})
    browser.find_element(By.ID, "deleteacct-submit").click()
    assert wait_text(browser, "confirm-delete-error").startswith("Please tick the box")
    assert ax_node(browser, "#confirm-delete")["invalid"] == "true"
    assert value_of(browser, "username") == "dana"
    assert quillon.stored_value(site.db_path, "dana") is not None
