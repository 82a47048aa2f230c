"""The scan of the service's logs for the secrets the tests used, and the recording of them."""
import json
import re
from types import SimpleNamespace

import requests

import leak_scan
import quillon
import session_cookie

LOG = """[INFO] Server started at 1700000000
[ERROR] Failed to hash password in /api/signup at 1700000001 correct horse battery
2024/01/01 00:00:00 [sessions] ERROR! the value is not valid
[ERROR] Handler for POST /api/x/frank.sekrit99 from 127.0.0.1 failed at 1700000002: no field
[ERROR] Handler for POST /api/x/frank.sekrit99 from 127.0.0.1 failed at 1700000002: sekrit99 was read
[ERROR] Handler for POST /api/samename1 from 127.0.0.1 failed at 1700000002: no field
short pw here
answer Xk3p9Q given; inside a word: zzR7tw2Mzz
"""


def write_logs(directory, files):
    directory.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (directory / name).write_text(text)
    return [directory / name for name in files]


def test_planted_secrets_are_found_and_named(tmp_path):
    files = write_logs(tmp_path, {"stdout.log": LOG, "stderr.log": "token QWERTYUIOPASDF\n"})
    secrets = {
        "correct horse battery": {leak_scan.PASSWORD},
        "QWERTYUIOPASDF": {leak_scan.FORM_TOKEN, leak_scan.COOKIE},
        "sekrit99": {leak_scan.NEW_PASSWORD},
        "samename1": {leak_scan.CAPTCHA},
        "short pw": {leak_scan.PASSWORD},       # 8 characters: looked for
        "pw here": {leak_scan.PASSWORD},        # 7: too short to look for
        "Xk3p9Q": {leak_scan.CAPTCHA},          # 6, a captcha answer: looked for as a word
        "R7tw2M": {leak_scan.CAPTCHA},          # only inside a longer word: chance
        "ab3p9Q": {leak_scan.PASSWORD},         # 6, not an answer: too short to look for
        "not in any log": {leak_scan.STORED_VALUE},
    }
    # "sekrit99" is also part of a user name: line 4 holds it only there, line 5 also outside
    # it. "samename1" is also a whole user name: where it shows, it may be the name.
    public = {"frank.sekrit99", "samename1"}
    found = [(f.path.name, f.line_number, f.kinds) for f in leak_scan.scan(files, secrets, public)]
    assert found == [
        ("stdout.log", 2, ("password",)),
        ("stdout.log", 5, ("new password",)),
        ("stdout.log", 7, ("password",)),
        ("stdout.log", 8, ("captcha answer",)),
        ("stderr.log", 1, ("cookie value", "form token")),
    ]
    # Without the public texts, the user name's line counts too.
    assert [(f.line_number, f.kinds) for f in leak_scan.scan(files[:1], secrets)
            if "sekrit99" in f.line] == [(4, ("new password",)), (5, ("new password",))]
    text = str(leak_scan.scan(files[1:], secrets)[0])
    assert text.startswith(f"{files[1]}:1: holds a cookie value / form token the tests used")


def test_report_fails_the_session_for_any_run_of_a_service(tmp_path):
    registry = leak_scan.Registry()
    registry.log_dir(tmp_path / "run")
    # An earlier run's logs, kept under a numbered name by a restart, are scanned as well.
    write_logs(tmp_path / "run", {"stdout.log": "[INFO] fine\n", "stdout.1.log": "",
                                  "stderr.2.log": "x hunter22hunter22 y\n", "other.txt": LOG})
    registry.secret(leak_scan.PASSWORD, "correct horse battery")  # only in other.txt
    quiet = SimpleNamespace(pluginmanager=SimpleNamespace(get_plugin=lambda name: None))
    session = SimpleNamespace(exitstatus=0, config=quiet)
    leak_scan.report(session, registry)
    assert session.exitstatus == 0
    registry.secret(leak_scan.STORED_VALUE, "hunter22hunter22")
    session = SimpleNamespace(exitstatus=0, config=quiet)
    leak_scan.report(session, registry)
    assert session.exitstatus == 1
    assert [p.name for p in leak_scan.service_logs(registry)] == [
        "stdout.1.log", "stdout.log", "stderr.2.log"]


def test_raw_requests_are_recorded():
    registry = leak_scan.Registry()
    registry.raw_request(b"POST /api/deleteacct HTTP/1.1\r\nHost: x\r\n"
                         b"Cookie: a=first-cookie; b=second-cookie\r\n\r\n"
                         b'{"username": "raw.user", "password": "bcrypt:stored"}')
    assert registry.secrets == {"first-cookie": {"cookie value"},
                                "second-cookie": {"cookie value"},
                                "bcrypt:stored": {"stored password value"}}
    assert registry.public == {"raw.user"}


def test_requests_through_the_harness_are_recorded(launch):
    templates = quillon.default_templates()
    templates["signup.html"] = '<input name="unique_token" value="{{.unique_token}}">'
    service = launch(templates=templates)
    http = requests.Session()
    page = http.get(service.base + "/signup")
    token = re.search(r'value="([^"]*)"', page.text).group(1)
    first_cookie = http.cookies["currentsession"]
    answer = session_cookie.decode("test-secret-key-of-thirty-two-bytes", first_cookie)[1]["captcha"]
    body = {"unique_token": token, "captcha": answer, "username": "rec.user",
            "password": "recorded first"}
    assert http.post(service.base + "/api/signup", data=json.dumps(body)).status_code == 200
    login = requests.post(service.base + "/api/login",
                          json={"username": "rec.user", "password": "recorded first"})
    stored = login.json()["password"]
    change = requests.post(service.base + "/api/changepass", data=json.dumps(
        {"username": "rec.user", "password": stored, "newpass": "recorded second"}))
    quillon.add_user(service.db_path, "rec.other", "bcrypt:added-by-the-test")

    recorded = leak_scan.REGISTRY.secrets
    expected = {
        "recorded first": "password", token: "form token", answer: "captcha answer",
        first_cookie: "cookie value", http.cookies["currentsession"]: "cookie value",
        stored: "stored password value", "recorded second": "new password",
        change.json()["password"]: "stored password value",
        "bcrypt:added-by-the-test": "stored password value",
    }
    assert first_cookie != http.cookies["currentsession"]
    for value, kind in expected.items():
        assert kind in recorded.get(value, ()), (kind, value)
    assert {"rec.user", "rec.other"} <= leak_scan.REGISTRY.public
    assert "rec.user" not in recorded
    assert service.workdir.resolve() in leak_scan.REGISTRY.log_dirs
