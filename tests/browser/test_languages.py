"""The pages in each language in a real browser: the language switch in the footer, the
catalogs' texts in light and dark schemes and at a phone's width with axe-core's checks, and
the scripts' texts taken from the page."""
import ast
import signal
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from conftest import start_default
from test_browser import MODES, PHONE, check_page, console_errors, set_mode, waiting

# Each shipped language, its own name, and the start page's title in it.
LANGUAGES = [("de", "Deutsch", "Willkommen"), ("fr", "Français", "Bienvenue"),
             ("es", "Español", "Le damos la bienvenida"), ("en", "English", "Welcome")]


# Every shipped catalog, named, so that these tests offer them all whatever each catalog
# leaves untranslated.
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


CATALOGS = Path(__file__).resolve().parents[2] / "templates" / "locales"
PAGES = ["/", "/quillon", "/signup", "/account", "/account/logout", "/account/changepass",
         "/account/deleteacct", "/success", "/held", "/taken", "/usererror", "/accounterror",
         "/badcaptcha", "/signuperror", "/loginerror", "/invalidtoken", "/invaliduser",
         "/badpassword", "/baduser"]


def po_string(lines):
    """The text of a PO string and its continuation lines, with C's escapes."""
    return "".join(ast.literal_eval(line) for line in lines)


def catalog(tag):
    """The entries of a shipped catalog: {(context, English text): translation}."""
    entries, entry, key = {}, {}, None
    for line in (CATALOGS / f"{tag}.po").read_text(encoding="utf-8").splitlines() + [""]:
        if line.startswith('"') and key:
            entry[key].append(line)
            continue
        if not line.strip() and "msgid" in entry:
            entries[(po_string(entry.get("msgctxt", [])), po_string(entry["msgid"]))] = (
                po_string(entry["msgstr"]))
            entry, key = {}, None
        for word in ("msgctxt", "msgid", "msgstr"):
            if line.startswith(word + " "):
                key = word
                entry[key] = [line[len(word) + 1:]]
    return entries


def untranslated(text, tag):
    """The English sentences of the catalogs that text shows where its language has its own."""
    own = catalog(tag)
    return sorted(english for (context, english), translation in own.items()
                  if english and context != "language name" and "%" not in english
                  and len(english.split()) >= 3 and translation != english and english in text)


@pytest.mark.parametrize("tag,name,welcome", LANGUAGES)
def test_every_page_in_every_language_at_a_phones_width(browser, site, tag, name, welcome):
    set_mode(browser, "light", PHONE)
    browser.get(site.base + "/quillon")
    if tag != "en":
        switch_to(browser, tag)
    assert browser.current_url == site.base + "/quillon"  # the switch comes back
    skip = catalog(tag)[("", "Skip to content")]
    for path in PAGES:
        browser.get(site.base + path)
        assert page_language(browser) == tag, path
        assert browser.find_element(By.CSS_SELECTOR, ".skip-link").get_attribute(
            "textContent") == skip
        text = browser.execute_script(  # hidden texts too; not the scripts' block of texts
            "var body = document.body.cloneNode(true);"
            "body.querySelectorAll('script').forEach(function (s) { s.remove(); });"
            "return body.textContent;")
        assert untranslated(text, tag) == [], path
        check_page(browser, f"{tag}{path.replace('/', '_')}-phone")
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

