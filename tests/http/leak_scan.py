"""Secrets the tests hand to the service, and a scan of the service's logs for them.

The harness records, as the tests run, every password, new password, stored password value,
captcha answer, form token and cookie value that crosses the wire or is written into a
credentials file, and every working directory a service ran in. At the end of the session
`report` scans every stdout and stderr log those services wrote: none of these values may appear
in a log line. Both the black-box suite and the browser suite use this module.

User names are not secrets: the service may log them (in a request path, say), and some tests
give them odd text. They, and the templates and static files the tests write, are recorded as
public text: an occurrence of a secret that lies inside such a text on the same line is not a leak.
"""
import inspect
import json
import re
import threading
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import urlsplit

# Shorter values turn up in ordinary log text by chance ("secret", "pw"), so only values at
# least this long are looked for...
MIN_LENGTH = 8
# ...except captcha answers: six random letters and digits, looked for as a whole word (not
# inside a longer run of letters and digits), which chance does not produce.
CAPTCHA_MIN_LENGTH = 6

# Kinds, as a finding names them.
PASSWORD = "password"
NEW_PASSWORD = "new password"
STORED_VALUE = "stored password value"
CAPTCHA = "captcha answer"
FORM_TOKEN = "form token"
COOKIE = "cookie value"

# The JSON endpoints whose field "password" carries the stored value rather than the password.
STORED_VALUE_ROUTES = ("/api/changepass", "/api/deleteacct")


class Registry:
    """What one test session recorded. Safe for concurrent use (tests drive clients in threads)."""

    def __init__(self):
        self._lock = threading.Lock()
        self.secrets = {}      # value -> set of kinds
        self.public = set()    # user names, templates and static files the tests wrote
        self.log_dirs = []     # working directories of services, in start order

    def secret(self, kind, value):
        if isinstance(value, bytes):
            value = value.decode("utf-8", "replace")
        if isinstance(value, str) and value:
            with self._lock:
                self.secrets.setdefault(value, set()).add(kind)

    def public_text(self, text):
        if isinstance(text, bytes):
            text = text.decode("utf-8", "replace")
        if isinstance(text, str) and text:
            with self._lock:
                self.public.add(text)

    def log_dir(self, path):
        path = Path(path).resolve()
        with self._lock:
            if path not in self.log_dirs:
                self.log_dirs.append(path)

    def body(self, path, body):
        """Records the fields of a JSON request body sent to the route `path`."""
        if isinstance(body, (bytes, str)):
            try:
                body = json.loads(body)
            except (ValueError, RecursionError):  # not JSON, or nested past Python's own limit
                return
        if not isinstance(body, dict):
            return
        password_kind = STORED_VALUE if path.rstrip("/") in STORED_VALUE_ROUTES else PASSWORD
        for field, kind in [("password", password_kind), ("newpass", NEW_PASSWORD),
                            ("captcha", CAPTCHA), ("unique_token", FORM_TOKEN)]:
            self.secret(kind, body.get(field))
        self.public_text(body.get("username"))

    def cookie_header(self, header):
        """Records the values of a Cookie request header ("a=1; b=2")."""
        if isinstance(header, bytes):
            header = header.decode("latin-1")
        for pair in str(header).split(";"):
            _, _, value = pair.partition("=")
            self.secret(COOKIE, value.strip())

    def raw_request(self, data):
        """Records what a hand-made HTTP/1.1 request carries: Cookie headers and a JSON body."""
        head, _, body = bytes(data).partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        target = lines[0].split(b" ")[1].decode("latin-1") if len(lines[0].split(b" ")) > 1 else ""
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"cookie":
                self.cookie_header(value)
        self.body(urlsplit(target).path, body)


REGISTRY = Registry()


@dataclass
class Finding:
    path: Path
    line_number: int
    kinds: tuple
    line: str

    def __str__(self):
        shown = self.line if len(self.line) <= 200 else self.line[:200] + "..."
        return (f"{self.path}:{self.line_number}: holds a {' / '.join(self.kinds)} "
                f"the tests used: {shown!r}")


def scan(files, secrets, public=()):
    """Findings for every line of `files` that holds one of `secrets` (value -> kinds) outside
    the public texts on that line. Values too short to tell from chance are not looked for."""
    wanted = {value: kinds for value, kinds in secrets.items() if looked_for(value, kinds)}
    public = [text for text in public if len(text) >= CAPTCHA_MIN_LENGTH]
    findings = []
    for path in files:
        content = Path(path).read_bytes().decode("utf-8", "replace")
        present = [value for value in wanted if _occurs(value, content)]
        if not present:
            continue
        for number, line in enumerate(content.splitlines(), 1):
            kinds = set()
            for value in present:
                if _occurs(value, line) and not _only_in_public(value, line, public):
                    kinds |= set(wanted[value])
            if kinds:
                findings.append(Finding(Path(path), number, tuple(sorted(kinds)), line))
    return findings


def looked_for(value, kinds):
    return len(value) >= MIN_LENGTH or (CAPTCHA in kinds and len(value) >= CAPTCHA_MIN_LENGTH)


def _occurs(value, text):
    if len(value) >= MIN_LENGTH:
        return value in text
    return re.search(rf"(?<![A-Za-z0-9]){re.escape(value)}(?![A-Za-z0-9])", text) is not None


def _only_in_public(value, line, public):
    covering = sorted((text for text in public if value in text and text in line),
                      key=len, reverse=True)
    for text in covering:
        line = line.replace(text, "\0")
    return bool(covering) and not _occurs(value, line)


def service_logs(registry=REGISTRY):
    """Every stdout and stderr log of every service the session ran, earlier runs included."""
    files = []
    for directory in registry.log_dirs:
        for pattern in ["stdout*.log", "stderr*.log"]:
            files.extend(sorted(directory.glob(pattern)))
    return files


def report(session, registry=REGISTRY):
    """At session end: fails the session, naming each line, if any service log holds a secret."""
    if getattr(session, "_leak_scan_done", False):
        return
    session._leak_scan_done = True
    files = service_logs(registry)
    findings = scan(files, registry.secrets, registry.public)
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter:
        reporter.write_line("")
    if findings:
        session.exitstatus = 1
        if reporter:
            reporter.section("secrets in the service's logs", sep="=", red=True)
            for finding in findings:
                reporter.write_line(str(finding))
    elif reporter:
        long_enough = sum(1 for value, kinds in registry.secrets.items()
                          if looked_for(value, kinds))
        reporter.write_line(f"log scan: {len(files)} service logs hold none of the "
                            f"{long_enough} secrets the tests used")


def install_requests_recorder(registry=REGISTRY):
    """Wraps requests.Session.request (which requests.get and requests.post use as well) to
    record the secrets of every request and reply. Returns a function that undoes it."""
    import requests

    original = requests.Session.request
    if getattr(original, "records_secrets", False):
        return lambda: None
    signature = inspect.signature(original)

    def request(self, *args, **kwargs):
        bound = signature.bind(self, *args, **kwargs)
        given = bound.arguments
        path = urlsplit(str(given.get("url", ""))).path
        registry.body(path, given.get("json") if given.get("json") is not None
                      else given.get("data"))
        cookies = given.get("cookies") or {}
        for value in (cookies.values() if hasattr(cookies, "values") else []):
            registry.secret(COOKIE, value)
        for name, value in (given.get("headers") or {}).items():
            if name.lower() == "cookie":
                registry.cookie_header(value)
        for cookie in self.cookies:
            registry.secret(COOKIE, cookie.value)
        reply = original(self, *args, **kwargs)
        for answer in [*reply.history, reply]:
            for cookie in answer.cookies:
                registry.secret(COOKIE, cookie.value)
        for cookie in self.cookies:
            registry.secret(COOKIE, cookie.value)
        if not given.get("stream") and "json" in reply.headers.get("Content-Type", ""):
            try:
                data = reply.json()
            except ValueError:
                data = None
            if isinstance(data, dict):
                registry.secret(STORED_VALUE, data.get("password"))
        return reply

    request.records_secrets = True
    requests.Session.request = request

    def undo():
        requests.Session.request = original
    return undo


# Form fields of the default pages whose typed text is a secret.
BROWSER_FIELDS = {"password": PASSWORD, "password-confirm": PASSWORD, "newpass": NEW_PASSWORD,
                  "newpass-confirm": NEW_PASSWORD, "captcha": CAPTCHA}


def install_browser_recorder(registry=REGISTRY):
    """Wraps Selenium's typing and cookie reading to record the secrets a browser test types
    into the pages' forms and reads from the browser. Returns a function that undoes it."""
    from selenium.webdriver.remote.webdriver import WebDriver
    from selenium.webdriver.remote.webelement import WebElement

    send_keys, get_cookie, get_cookies = (WebElement.send_keys, WebDriver.get_cookie,
                                          WebDriver.get_cookies)
    if getattr(send_keys, "records_secrets", False):
        return lambda: None

    def recording_send_keys(self, *value):
        field = self.get_attribute("id") or self.get_attribute("name")
        if field in BROWSER_FIELDS:
            registry.secret(BROWSER_FIELDS[field], "".join(map(str, value)))
        elif field == "username":
            registry.public_text("".join(map(str, value)))
        return send_keys(self, *value)

    def recording_get_cookie(self, name):
        cookie = get_cookie(self, name)
        if cookie:
            registry.secret(COOKIE, cookie.get("value"))
        return cookie

    def recording_get_cookies(self):
        cookies = get_cookies(self)
        for cookie in cookies:
            registry.secret(COOKIE, cookie.get("value"))
        return cookies

    recording_send_keys.records_secrets = True
    WebElement.send_keys = recording_send_keys
    WebDriver.get_cookie = recording_get_cookie
    WebDriver.get_cookies = recording_get_cookies

    def undo():
        WebElement.send_keys, WebDriver.get_cookie, WebDriver.get_cookies = (
            send_keys, get_cookie, get_cookies)
    return undo
