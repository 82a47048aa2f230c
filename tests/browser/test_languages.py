"""The pages in each language in a real browser: the language switch in the footer, the
catalogs' texts in light and dark schemes and at a phone's width with axe-core's checks, and
the scripts' texts taken from the page."""
import signal
import time

import pytest
from selenium.webdriver.common.by import By

from conftest import start_default
from test_browser import MODES, PHONE, check_page, console_errors, set_mode, waiting

# Each shipped language, its own name, and the start page's title in it.
LANGUAGES = [("de", "Deutsch", "Willkommen"), ("fr", "Français", "Bienvenue"),
             ("es", "Español", "Te damos la bienvenida"), ("en", "English", "Welcome")]


# Every shipped catalog, named: until each translates every page, only those that do are
# offered by default.
OFFERED = "en, de, fr, es"


@pytest.fixture
def site(tmp_path):
    service = start_default(tmp_path / "site", languages=OFFERED)
    yield service
    service.stop()


def page_language(browser):
    return browser.find_element(By.TAG_NAME, "html").get_attribute("lang")


def switch_to(browser, tag):
    """Follows the footer's link to the language, as a reader would."""
    browser.find_element(By.CSS_SELECTOR, f'.language-switch a[hreflang="{tag}"]').click()
    waiting(browser).until(lambda b: page_language(b) == tag)


@pytest.mark.parametrize("scheme,width", MODES)
def test_the_start_page_in_every_language(browser, site, scheme, width):
    set_mode(browser, scheme, width)
    browser.get(site.base + "/")
    assert page_language(browser) == "en"  # what the browser asks for
    for tag, name, welcome in LANGUAGES:
        if page_language(browser) != tag:
            switch_to(browser, tag)
        assert browser.current_url == site.base + "/"
        assert browser.find_element(By.TAG_NAME, "h1").text == welcome
        assert browser.title == f"{welcome} · Quillon"
        current = browser.find_element(By.CSS_SELECTOR, ".language-switch [aria-current]")
        assert (current.text, current.get_attribute("lang")) == (name, tag)
        check_page(browser, f"start-{tag}-{scheme}-{width or 'desktop'}")
    assert console_errors(browser) == []


def test_every_page_in_german_at_a_phones_width(browser, site):
    set_mode(browser, "light", PHONE)
    browser.get(site.base + "/quillon")
    switch_to(browser, "de")
    assert browser.current_url == site.base + "/quillon"  # the switch comes back
    for path in ["/", "/quillon", "/signup", "/account", "/account/logout",
                 "/account/changepass", "/account/deleteacct", "/success", "/taken",
                 "/usererror", "/accounterror", "/badcaptcha", "/signuperror", "/loginerror",
                 "/invalidtoken", "/invaliduser", "/badpassword", "/baduser"]:
        browser.get(site.base + path)
        assert page_language(browser) == "de", path
        assert browser.find_element(By.CSS_SELECTOR, ".skip-link").get_attribute(
            "textContent") == "Zum Inhalt springen"
        check_page(browser, f"de{path.replace('/', '_')}-phone")
    assert console_errors(browser) == []


PROBE_PAGE = """{{template "header" t "About Quillon"}}
<p id="probe"></p>
<script type="application/json" id="messages">{{messages "quillon.js" "probe.js"}}</script>
<script src="/static/quillon.js"></script>
<script src="/static/probe.js"></script>
{{- template "footer"}}
"""

PROBE_SCRIPT = """(function () {
  var Q = window.Quillon;
  document.getElementById("probe").textContent = [
    Q.t("Checking %s…", "ann"), Q.t("Not in any catalog"), Q.t("%[2]s before %[1]s", "a", "b"),
    Q.t("100%% sure"), Q.t("Hostile")].join(" | ");
})();
"""

PROBE_TEXTS = """
msgctxt "probe.js"
msgid "Checking %s…"
msgstr "Prüfe %s …"

msgctxt "probe.js"
msgid "%[2]s before %[1]s"
msgstr "%[1]s nach %[2]s"

msgctxt "probe.js"
msgid "Hostile"
msgstr "</script><script>document.title = 'run';</script>"
"""


def test_scripts_take_their_texts_from_the_page(browser, tmp_path):
    site = start_default(tmp_path / "probe", languages=OFFERED)
    try:
        (site.workdir / "templates" / "quillon.html").write_text(PROBE_PAGE)
        (site.workdir / "static" / "probe.js").write_text(PROBE_SCRIPT)
        german = site.workdir / "templates" / "locales" / "de.po"
        german.write_text(german.read_text() + PROBE_TEXTS)
        site.proc.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 10
        while "Templates reloaded" not in site.stdout():
            assert time.monotonic() < deadline
            time.sleep(0.05)

        browser.get(site.base + "/quillon")
        waiting(browser).until(lambda b: b.find_element(By.ID, "probe").text)
        assert browser.find_element(By.ID, "probe").text == (
            "Checking ann… | Not in any catalog | b before a | 100% sure | Hostile")
        switch_to(browser, "de")
        waiting(browser).until(lambda b: b.find_element(By.ID, "probe").text)
        assert browser.find_element(By.ID, "probe").text == (
            "Prüfe ann … | Not in any catalog | a nach b | 100% sure | "
            "</script><script>document.title = 'run';</script>")
        assert browser.title == "Über Quillon · Quillon"
        check_page(browser, "probe-de")
        # The block of texts is data: the content security policy has nothing to refuse.
        assert console_errors(browser) == []
    finally:
        site.stop()

