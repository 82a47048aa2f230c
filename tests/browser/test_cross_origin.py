"""Another web site's page in a real browser: whether it can read the service's replies
(Config.corsorigins), and the cookies as the browser keeps them, over http and behind TLS
(Config.securecookies)."""
import sys
import threading
import types
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

import leak_scan
import quillon
from conftest import HERE, start_default
from test_browser import add_user, log_in, sign_up, wait_for_path, waiting

sys.path.insert(0, str(HERE.parent / "http"))
import nginx_proxy  # noqa: E402

PASSWORD = "right horse"

# Runs in the other site's page: a log-in with the right password, as that site's own
# script would send it through a visitor's browser.
READ_LOG_IN = """
var done = arguments[arguments.length - 1];
fetch(arguments[0] + "/api/login", {
  method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({username: "ann", password: arguments[1]})
}).then(function (res) {
  return res.json().then(function (reply) { done({read: reply.password}); });
}).catch(function (e) { done({failed: e.name}); });
"""

# The same without asking for an allowance: the browser sends it, but the page gets only an
# opaque reply.
BLIND_LOG_IN = """
var done = arguments[arguments.length - 1];
fetch(arguments[0] + "/api/login", {
  method: "POST", mode: "no-cors",
  body: JSON.stringify({username: "ann", password: arguments[1]})
}).then(function (res) {
  return res.text().then(function (text) {
    done({type: res.type, status: res.status, text: text});
  });
}).catch(function (e) { done({failed: e.name}); });
"""


class OtherSite:
    """A page on another origin (another loopback port), as any site a visitor may open."""

    def __init__(self):
        class Page(BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<!doctype html><title>Elsewhere</title><p>Another site."
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.port = quillon.free_port()
        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), Page)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def elsewhere():
    site = OtherSite()
    yield site
    site.stop()


@pytest.mark.parametrize("listed", [False, True], ids=["default", "listed"])
def test_another_sites_page_reads_a_log_in_only_when_listed(browser, tmp_path, elsewhere,
                                                            listed):
    settings = {"corsorigins": f"https://pages.example, {elsewhere.origin}"} if listed else {}
    site = start_default(tmp_path / "site", **settings)
    try:
        add_user(site, "ann", PASSWORD)
        leak_scan.REGISTRY.secret(leak_scan.PASSWORD, PASSWORD)
        browser.get(elsewhere.origin + "/")
        outcome = browser.execute_async_script(READ_LOG_IN, site.base, PASSWORD)
        if listed:
            assert outcome == {"read": quillon.stored_value(site.db_path, "ann")}
        else:
            # The browser refuses the page the reply: the fetch fails as a network error.
            assert outcome == {"failed": "TypeError"}
            # Without the allowance the page learns nothing: an opaque reply, or a network
            # error (Chromium answered so once on a loaded machine; the page learns nothing
            # either way).
            outcome = browser.execute_async_script(BLIND_LOG_IN, site.base, PASSWORD)
            assert outcome in ({"type": "opaque", "status": 0, "text": ""},
                               {"failed": "TypeError"}), outcome
    finally:
        site.stop()


def tls_site(tmp_path):
    """The default pages behind an nginx that terminates TLS, with secure cookies on."""
    service = start_default(tmp_path / "site", securecookies=True)
    proxy = nginx_proxy.NginxProxy(tmp_path / "nginx", [service.port], tls=True).start()
    return service, proxy


@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_the_cookies_are_http_only_and_secure_behind_tls(browser, tmp_path, tls):
    if tls and nginx_proxy.binary() is None:
        pytest.fail("nginx is missing: run scripts/install-deps test")
    if tls:
        service, proxy = tls_site(tmp_path)
        browser.execute_cdp_cmd("Security.setIgnoreCertificateErrors", {"ignore": True})
    else:
        service, proxy = start_default(tmp_path / "site"), None
    front = types.SimpleNamespace(base=proxy.base if proxy else service.base)
    try:
        sign_up(browser, front, "cy", PASSWORD)
        wait_for_path(browser, "/success")
        session = browser.get_cookie("currentsession")
        assert (session["httpOnly"], session["secure"]) == (True, tls)
        # Out of reach of the pages' scripts, and of any script injected into them.
        assert "currentsession" not in browser.execute_script("return document.cookie")

        log_in(browser, front, "cy", PASSWORD)
        waiting(browser).until(EC.text_to_be_present_in_element((By.ID, "greeting"),
                                                                "Hello, cy."))
        marker = browser.get_cookie("loggedin")
        assert (marker["value"], marker["secure"]) == ("true", tls)
        browser.find_element(By.ID, "logout-link").click()
        waiting(browser).until(lambda b: b.get_cookie("loggedin") is None)
    finally:
        if tls:
            browser.execute_cdp_cmd("Security.setIgnoreCertificateErrors", {"ignore": False})
            proxy.stop()
        service.stop()
