"""The pages' language: chosen by the lang cookie, then Accept-Language, then the configured
default; named by Content-Language and <html lang>; switched by GET /language, which never
leads off the site; catalogs read at start-up and on SIGHUP, and refused at their line."""
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest
import requests

import quillon

# A page in every language offered, with the language switch.
PAGE = ('<html lang="{{lang}}"><h1>{{t "Welcome"}}</h1>'
        '{{range languages}}<a href="/language?set={{.}}&amp;back={{pagepath}}">'
        '{{languagename .}}</a>{{end}}</html>')

CATALOGS = {
    "de": ("Deutsch", "Willkommen"),
    "fr": ("Français", "Bienvenue"),
    "pt-BR": ("Português", "Bem-vindo"),
}


def catalog(name, welcome):
    return (f'msgctxt "language name"\nmsgid "English"\nmsgstr "{name}"\n\n'
            f'msgid "Welcome"\nmsgstr "{welcome}"\n')


def start(launch, catalogs=None, wait=True, **settings):
    """A service with PAGE as "/" and "/quillon" and the catalogs (tag -> file text)."""
    port = quillon.free_port()
    service = launch(start=False, port=port, config_text=quillon.json_config(port, **settings),
                     templates={"index.html": PAGE, "quillon.html": PAGE})
    locales = service.workdir / "templates" / "locales"
    locales.mkdir()
    for tag, text in (catalogs if catalogs is not None else
                      {tag: catalog(*words) for tag, words in CATALOGS.items()}).items():
        (locales / f"{tag}.po").write_text(text)
    return service.start(wait=wait)


def heading(reply):
    return re.search(r"<h1>(.*)</h1>", reply.text).group(1)


@pytest.mark.parametrize("accept, language, welcome", [
    (None, "en", "Welcome"),
    ("de", "de", "Willkommen"),
    ("de-AT,de;q=0.9,en;q=0.5", "de", "Willkommen"),
    ("fr-CH, fr;q=0.9, en;q=0.8", "fr", "Bienvenue"),
    ("it, fr;q=0.3, de;q=0.5", "de", "Willkommen"),
    ("pt", "pt-BR", "Bem-vindo"),
    ("it, nl", "en", "Welcome"),
    ("*", "en", "Welcome"),
    ("en;q=0, *", "de", "Willkommen"),
    ("de;q=5, fr", "fr", "Bienvenue"),
])
def test_the_browsers_languages_choose_the_page(launch, accept, language, welcome):
    service = start(launch)
    reply = requests.get(service.base + "/", headers={"Accept-Language": accept} if accept else {})
    assert reply.status_code == 200
    assert reply.headers["Content-Language"] == language
    vary = [field.strip() for field in reply.headers["Vary"].split(",")]
    assert vary[:2] == ["Accept-Language", "Cookie"]  # and Accept-Encoding where it is gzipped
    assert f'<html lang="{language}">' in reply.text
    assert heading(reply) == welcome


def test_the_cookie_comes_before_the_browser(launch):
    service = start(launch)
    for cookie, language in [("fr", "fr"), ("PT-br", "pt-BR"), ("it", "de"), ("", "de")]:
        reply = requests.get(service.base + "/quillon", headers={"Accept-Language": "de"},
                             cookies={"lang": cookie})
        assert reply.headers["Content-Language"] == language, cookie


def test_the_switch_keeps_the_choice_and_goes_back(launch):
    service = start(launch, securecookies="true")
    browser = requests.Session()
    page = browser.get(service.base + "/quillon", headers={"Accept-Language": "de"})
    links = dict(re.findall(r'<a href="([^"]*)">([^<]*)</a>', page.text))
    assert list(links.values()) == ["Deutsch", "English", "Français", "Português"]
    french = next(href for href, name in links.items() if name == "Français")
    assert french == "/language?set=fr&amp;back=%2Fquillon"

    switched = browser.get(service.base + french.replace("&amp;", "&"), allow_redirects=False)
    assert switched.status_code == 303
    assert switched.headers["Location"] == "/quillon"
    assert switched.headers["Set-Cookie"].startswith("lang=fr; Path=/; Expires=")
    assert switched.headers["Set-Cookie"].endswith(
        "; Max-Age=31536000; HttpOnly; Secure; SameSite=Lax")
    # requests keeps a Secure cookie for https alone; the browser sends it back here.
    again = requests.get(service.base + "/quillon", headers={"Accept-Language": "de"},
                         cookies={"lang": "fr"})
    assert heading(again) == "Bienvenue"

    # Any other language, or none, forgets the choice: the browser's languages count again.
    for query in ["set=it&back=/", "back=/", ""]:
        forgotten = requests.get(service.base + "/language?" + query, allow_redirects=False)
        assert forgotten.status_code == 303
        assert forgotten.headers["Set-Cookie"] == (
            "lang=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; Secure; "
            "SameSite=Lax")


@pytest.mark.parametrize("back, location", [
    ("/signup", "/signup"),
    ("/account?invite=abc", "/account?invite=abc"),
    ("/a b", "/a%20b"),
    ("//evil.example/", "/"),
    ("/\\evil.example", "/"),
    ("/\t/evil.example", "/"),
    ("https://evil.example/", "/"),
    ("http:evil.example", "/"),
    ("evil.example", "/"),
    ("javascript:alert(1)", "/"),
    ("/\r\nSet-Cookie: x=1", "/"),
    ("/%0d%0aSet-Cookie:%20x=1", "/%250d%250aSet-Cookie:%2520x=1"),
])
def test_the_switch_never_leads_off_the_site(launch, back, location):
    service = start(launch)
    reply = requests.get(service.base + "/language", params={"set": "de", "back": back},
                         allow_redirects=False)
    assert reply.status_code == 303
    assert reply.headers["Location"] == location
    assert "x=1" not in reply.headers["Set-Cookie"]


def test_the_configuration_chooses_the_languages_and_the_default(launch):
    service = start(launch, languages="fr, en", defaultlanguage="fr")
    plain = requests.get(service.base + "/")
    assert plain.headers["Content-Language"] == "fr"
    assert re.findall(r"<a [^>]*>([^<]*)</a>", plain.text) == ["Français", "English"]
    # German has a catalog, but is not offered.
    german = requests.get(service.base + "/", headers={"Accept-Language": "de, en;q=0.5"})
    assert german.headers["Content-Language"] == "en"
    kept = requests.get(service.base + "/", cookies={"lang": "de"})
    assert kept.headers["Content-Language"] == "fr"


def test_without_catalogs_the_pages_are_english_alone(launch):
    service = start(launch, catalogs={})
    reply = requests.get(service.base + "/", headers={"Accept-Language": "de"})
    assert reply.headers["Content-Language"] == "en"
    assert heading(reply) == "Welcome"
    assert re.findall(r"<a [^>]*>([^<]*)</a>", reply.text) == ["English"]


@pytest.mark.parametrize("settings, catalogs, status, says", [
    ({"languages": "de, it"}, None, 2, r"cannot read catalog templates/locales/it\.po: "
                                        r"No such file or directory"),
    ({}, {"de": 'msgid "Welcome"\nmsgstr "Willkommen"\nmsgstr "Hallo"\n'}, 2,
     r"templates/locales/de\.po:3: a second msgstr in one entry"),
    ({}, {"de_DE": catalog("Deutsch", "Willkommen")}, 2,
     r"templates/locales/de_DE\.po: the file name is no language tag"),
    ({"defaultlanguage": "it"}, None, 2,
     r"Config\.defaultlanguage it is not one of the languages offered: de, en, fr, pt-BR"),
    ({"languages": "de, de_AT"}, None, 1,
     r'Config\.languages = "de, de_AT" \(.*config\.json[^)]*\): "de_AT" is no language tag'),
    ({"languages": "de", "defaultlanguage": "fr"}, None, 1,
     r'Config\.defaultlanguage = "fr" \(.*config\.json[^)]*\): not one of Config\.languages'),
    ({"language": "de"}, None, 1,
     r"Config\.language: unknown setting; did you mean Config\.languages\?"),
])
def test_catalogs_and_settings_that_do_not_read_stop_start_up(launch, settings, catalogs,
                                                               status, says):
    service = start(launch, catalogs=catalogs, wait=False, **settings)
    assert service.wait_exit() == status
    assert re.search(says, service.stdout() + service.stderr()), service.stdout() + service.stderr()
    assert "Server started" not in service.stdout()


def test_sighup_reads_the_catalogs_again_and_keeps_them_when_they_do_not_read(launch):
    service = start(launch)
    german = service.workdir / "templates" / "locales" / "de.po"
    german.write_text(catalog("Deutsch", "Grüß Gott"))
    service.proc.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + 10
    while heading(requests.get(service.base + "/", cookies={"lang": "de"})) != "Grüß Gott":
        assert time.monotonic() < deadline
        time.sleep(0.05)
    german.write_text('msgid "Welcome"\n')
    service.proc.send_signal(signal.SIGHUP)
    deadline = time.monotonic() + 10
    while "Failed to reload templates" not in service.stdout():
        assert time.monotonic() < deadline
        time.sleep(0.05)
    assert "templates/locales/de.po:2: an entry without its msgstr" in service.stdout()
    assert heading(requests.get(service.base + "/", cookies={"lang": "de"})) == "Grüß Gott"


def test_untranslated_texts_are_named(launch):
    catalogs = {"de": catalog("Deutsch", "Willkommen"),
                "fr": 'msgctxt "language name"\nmsgid "English"\nmsgstr "Français"\n'}
    # Unless the settings name it, a catalog that leaves texts untranslated is not offered.
    quiet = start(launch, catalogs=catalogs)
    assert any(re.fullmatch(r"\[INFO\] Languages not offered at \d+: fr \(their catalogs leave "
                            r"texts of the pages untranslated; Config\.languages offers them "
                            r"anyway\)", line) for line in quiet.stdout_lines()), quiet.stdout()
    reply = requests.get(quiet.base + "/", headers={"Accept-Language": "fr"})
    assert reply.headers["Content-Language"] == "en"
    assert requests.get(quiet.base + "/", headers={"Accept-Language": "de"}).headers[
        "Content-Language"] == "de"

    service = start(launch, catalogs=catalogs, languages="en, de, fr")
    warnings = [line for line in service.stdout_lines() if line.startswith("[WARNING]")]
    assert len(warnings) == 1, warnings
    assert re.fullmatch(r'\[WARNING\] Untranslated texts at \d+: 1 in fr \(quillon --check-config '
                        r'lists them\), the first: templates/locales/fr\.po: no translation of '
                        r'"Welcome", used at templates/index\.html:1', warnings[0]), warnings[0]
    # The page still renders, in English where the catalog has no text.
    reply = requests.get(service.base + "/", cookies={"lang": "fr"})
    assert heading(reply) == "Welcome" and reply.headers["Content-Language"] == "fr"

    env = {k: v for k, v in os.environ.items() if not k.startswith("CONFIG")}
    checked = subprocess.run([quillon.BINARY, "--check-config"], cwd=service.workdir, env=env,
                             capture_output=True, text=True, timeout=30)
    assert checked.returncode == 0
    lines = checked.stdout.splitlines()
    assert [re.sub(r" at \d+:", " at T:", line) for line in lines] == [
        # Each text once, where it is first used.
        '[WARNING] Untranslated text at T: templates/locales/fr.po: no translation of "Welcome", '
        'used at templates/index.html:1',
        "configuration ok",
    ]


def test_the_shipped_catalogs_are_what_gettext_reads():
    """Translators' tools read them as Quillon does: msgfmt checks every entry and finds
    nothing untranslated or fuzzy."""
    catalogs = sorted((Path(__file__).resolve().parents[2] / "templates" / "locales").glob("*.po"))
    assert [c.stem for c in catalogs] == ["de", "en", "es", "fr"]
    for catalog in catalogs:
        checked = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null",
                                  str(catalog)], capture_output=True, text=True)
        assert checked.returncode == 0, checked.stderr
        assert re.fullmatch(r"\d+ translated messages\.\n", checked.stderr), checked.stderr
