"""Account events in the console log: one line each, with the client and the user name, never a
secret; a user name cannot break a line or stand where the address is read; and fail2ban's own
tool finds the failures with the filter the deployment guide gives."""
import json
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest
import requests

import quillon
from test_abuse import signup_site
from test_signup import Visitor

FILTER = Path(__file__).resolve().parents[2] / "packaging/fail2ban/quillon.conf"
EVENT = re.compile(r"\[(INFO|WARNING)\] (.+?) at \d+: from (\S+) user (\S+)(?: \((.+)\))?$")


def events(service):
    return [EVENT.fullmatch(line).groups() for line in service.stdout_lines()
            if EVENT.fullmatch(line)]


def fail2ban_matches(log_text, filter_path, directory, expected):
    """fail2ban-regex's report on the log with the filter, which must match expected lines."""
    log = directory / "quillon.log"
    log.write_text(log_text)
    ran = subprocess.run(["fail2ban-regex", "--print-all-matched", str(log), str(filter_path)],
                         capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    matched = re.search(r"Lines: \d+ lines, \d+ ignored, (\d+) matched", ran.stdout)
    assert matched and int(matched.group(1)) == expected, ran.stdout
    return ran.stdout


def post(service, path, body, client):
    return requests.post(service.base + path, data=json.dumps(body),
                         headers={"X-Forwarded-For": client})


def test_each_account_event_writes_one_line_with_its_client(launch):
    site = signup_site(launch, challengerate="0", loginrate="1000/60", signuprate="2/600")
    visitor = Visitor(site)
    visitor.visit()
    assert visitor.sign_up("newbie", password="a good long password").status_code == 200
    visitor.visit()
    assert visitor.sign_up("other", answer="wrong").status_code == 400
    stored = quillon.stored_value(site.db_path, "newbie")
    assert post(site, "/api/login", {"username": "newbie", "password": "nope"},
                "198.51.100.20").status_code == 403
    assert post(site, "/api/login", {"username": "ghost", "password": "x"},
                "198.51.100.21").status_code == 401
    assert post(site, "/api/changepass", {"username": "newbie", "password": stored,
                                          "newpass": "another long one"},
                "198.51.100.22").status_code == 200
    stored = quillon.stored_value(site.db_path, "newbie")
    assert post(site, "/api/deleteacct", {"username": "newbie", "password": stored},
                "198.51.100.23").status_code == 200
    for _ in range(3):
        post(site, "/api/signup", {}, "198.51.100.24")
    assert events(site) == [
        ("INFO", "Sign-up created", "127.0.0.1", "newbie", None),
        ("WARNING", "Sign-up refused", "127.0.0.1", "other", "wrong captcha answer"),
        ("WARNING", "Log-in failed", "198.51.100.20", "newbie", "wrong password"),
        ("WARNING", "Log-in failed", "198.51.100.21", "ghost", "unknown user"),
        ("INFO", "Password changed", "198.51.100.22", "newbie", None),
        ("INFO", "Account deleted", "198.51.100.23", "newbie", None),
        ("WARNING", "Limit hit", "198.51.100.24", "-", "signup limit"),
    ]


def test_a_user_name_cannot_break_a_line_or_name_an_address(launch):
    site = signup_site(launch)
    name = "x\n[WARNING] Log-in failed at 1: from 192.0.2.99 user y" + "z" * 100
    post(site, "/api/login", {"username": name, "password": "x"}, "198.51.100.30")
    lines = [line for line in site.stdout_lines() if "Log-in failed" in line]
    assert len(lines) == 1
    assert lines[0].split(": from ")[1].startswith("198.51.100.30 user x%0a%5bwarning%5d%20")
    assert lines[0].endswith("... (unknown user)")


@pytest.mark.skipif(shutil.which("fail2ban-regex") is None,
                    reason="fail2ban is not installed: run scripts/install-deps")
def test_fail2ban_finds_every_failure_with_the_documented_filter(launch, tmp_path):
    site = signup_site(launch, loginrate="2/600")
    quillon.add_user(site.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("right"))
    for client in ("198.51.100.40", "198.51.100.41", "2001:db8::42"):
        post(site, "/api/login", {"username": "ann", "password": "wrong"}, client)
    post(site, "/api/login", {"username": "ann", "password": "right"}, "198.51.100.43")
    for _ in range(3):  # the third is a limit hit
        post(site, "/api/login", {"username": "ann", "password": "wrong"}, "198.51.100.44")
    report = fail2ban_matches(site.stdout(), FILTER, tmp_path, 6)
    for address in ("198.51.100.40", "198.51.100.41", "2001:db8::42", "198.51.100.44"):
        assert address in report
    assert "198.51.100.43" not in report.split("Lines:")[0]


def test_the_access_log_writes_one_line_per_request_only_when_asked(launch):
    quiet = launch(static={"a.txt": "hello"})
    requests.get(quiet.base + "/")
    assert not any("Request at" in line for line in quiet.stdout_lines())
    logged = launch(static={"a.txt": "hello"}, env={"CONFIG.ACCESSLOG": "true"})
    requests.get(logged.base + "/static/a.txt?secret=token")
    requests.get(logged.base + "/no%0awhere")
    # Each line follows its reply, so the second request's line may come first.
    lines = sorted(logged_requests(logged, 2), key=lambda line: "/static/" not in line)
    assert len(lines) == 2, lines
    assert re.fullmatch(r"\[INFO\] Request at \d+: GET /static/a\.txt 200 5 B \d+\.\d ms "
                        r"from 127\.0\.0\.1", lines[0]), lines[0]
    assert re.fullmatch(r"\[INFO\] Request at \d+: GET /no%0[aA]where 404 \d+ B \d+\.\d ms "
                        r"from 127\.0\.0\.1", lines[1]), lines[1]
    bad = launch(env={"CONFIG.ACCESSLOG": "yes"}, wait=False)
    assert bad.wait_exit() == 1
    assert ('Config.accesslog = "yes" (environment variable CONFIG.ACCESSLOG): not true or false'
            in bad.stdout())


RFC3339 = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
JSON_FILTER = FILTER.with_name("quillon-json.conf")


def logged_requests(service, count):
    """The access log lines once count of them are there: a request's line follows its reply,
    so the client may read the reply first."""
    deadline = time.monotonic() + 5
    while True:
        found = [line for line in service.stdout_lines() if "Request" in line]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.02)


def json_lines(text):
    objects = [json.loads(line) for line in text.splitlines() if line]
    for line in objects:
        assert RFC3339.fullmatch(line["time"]), line
        assert line["level"] in ("info", "warning", "error", "fatal"), line
        assert line["message"], line
    return objects


def test_json_lines_on_both_streams_carry_their_fields_as_members(launch, tmp_path):
    site = signup_site(launch, logformat="json", accesslog="true", loginrate="2/600")
    quillon.add_user(site.db_path, "ann", "bcrypt:" + quillon.bcrypt_hash("right"))
    for _ in range(3):  # the third is a limit hit
        post(site, "/api/login", {"username": "ann", "password": "wrong"}, "198.51.100.50")
    requests.get(site.base + "/signup", cookies={"currentsession": "not-a-session"})
    Path(site.db_path).unlink()
    assert post(site, "/api/login", {"username": "ann", "password": "x"},
                "198.51.100.51").status_code == 500

    assert len(logged_requests(site, 5)) == 5
    out = json_lines(site.stdout())
    by_message = {}
    for line in out:
        by_message.setdefault(line["message"], []).append(line)
    assert by_message["Server started"][0]["level"] == "info"
    assert by_message["Log-in failed"] == [
        {"time": by_message["Log-in failed"][i]["time"], "level": "warning",
         "message": "Log-in failed", "client": "198.51.100.50", "user": "ann",
         "reason": "wrong password"} for i in range(2)]
    assert by_message["Limit hit"][0]["reason"] == "login limit"
    failed = by_message["Failed to query database in /api/login"][0]
    assert failed["level"] == "error" and failed["error"], failed
    requests_logged = by_message["Request"]
    # Each line follows its reply, so the next request's line may come first.
    assert sorted((r["method"], r["path"], r["status"]) for r in requests_logged) == [
        ("GET", "/signup", 200), ("POST", "/api/login", 403), ("POST", "/api/login", 403),
        ("POST", "/api/login", 429), ("POST", "/api/login", 500)]
    assert all(isinstance(r["bytes"], int) and isinstance(r["duration_ms"], float)
               and r["client"] == "127.0.0.1" for r in requests_logged)

    refused = json_lines(site.stderr())
    assert [(line["level"], line["message"]) for line in refused] == [
        ("error", "Session cookie refused")]
    assert refused[0]["error"]

    if shutil.which("fail2ban-regex"):
        assert "198.51.100.50" in fail2ban_matches(site.stdout(), JSON_FILTER, tmp_path, 3)

    bad = launch(env={"CONFIG.LOGFORMAT": "JSON lines"}, wait=False)
    assert bad.wait_exit() == 1
    assert ('Config.logformat = "JSON lines" (environment variable CONFIG.LOGFORMAT): not text '
            'or json' in bad.stdout())
