"""The Debian package: scripts/make-deb packs the build under test (lintian finds no error), and
what the package holds runs from a scratch root: the binary serves the packaged pages and
static files from a working directory laid out as the package lays out /etc/quillon."""
import gzip
import json
import os
import re
import sqlite3
import stat
import subprocess
from pathlib import Path

import pytest
import requests

import quillon

ROOT = Path(__file__).resolve().parents[2]
UNITS = ROOT / "packaging" / "systemd"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """(path of the .deb, the directory it was unpacked into with dpkg -x)."""
    out = tmp_path_factory.mktemp("deb")
    made = subprocess.run([ROOT / "scripts" / "make-deb", Path(quillon.BINARY).parent, out],
                          capture_output=True, text=True, timeout=180)
    assert made.returncode == 0, made.stdout + made.stderr
    assert not re.search(r"^E: ", made.stdout, re.M), made.stdout
    deb = Path(made.stdout.splitlines()[-1])
    unpacked = out / "root"
    subprocess.run(["dpkg", "-x", deb, unpacked], check=True)
    return deb, unpacked


def control_file(deb, name):
    return subprocess.run(["dpkg-deb", "--info", deb, name], capture_output=True, text=True,
                          check=True).stdout


def test_the_package_holds_the_service_its_pages_units_and_configuration(package):
    deb, unpacked = package
    depends = subprocess.run(["dpkg-deb", "--field", deb, "Depends"], capture_output=True,
                             text=True, check=True).stdout
    assert "adduser" in depends and "libsystemd0" in depends, depends
    assert "libzxcvbn0" in depends, depends  # the password strength estimator
    assert control_file(deb, "conffiles").split() == ["/etc/quillon/config.json"]

    binary = unpacked / "usr/bin/quillon"
    assert stat.S_IMODE(binary.stat().st_mode) == 0o755
    for folder in ("templates", "static"):
        packaged = unpacked / "usr/share/quillon" / folder
        assert sorted(p.name for p in packaged.iterdir()) == sorted(
            p.name for p in (ROOT / folder).iterdir())
    for unit in ("quillon.service", "quillon@.service"):
        assert (unpacked / "lib/systemd/system" / unit).read_text() == (UNITS / unit).read_text()

    config = unpacked / "etc/quillon/config.json"
    assert stat.S_IMODE(config.stat().st_mode) == 0o640  # dpkg-statoverride adds the group
    assert json.loads(config.read_text()) == json.loads((ROOT / "packaging/config.json").read_text())
    doc = unpacked / "usr/share/doc/quillon"
    assert (doc / "copyright").read_text().startswith("Format: https://www.debian.org/")
    changelog = (doc / "changelog.Debian.gz").read_bytes()
    assert changelog[4:8] == b"\0\0\0\0"  # gzip -n: no time stamp, so the same build packs alike
    assert gzip.decompress(changelog).decode().startswith("quillon (")


def test_the_packaged_binary_serves_the_packaged_pages_and_static_files(package, tmp_path,
                                                                         monkeypatch):
    _, unpacked = package
    share = unpacked / "usr/share/quillon"
    # /etc/quillon as the package leaves it: the sample configuration and links to the pages.
    workdir = tmp_path / "etc-quillon"
    workdir.mkdir()
    port = quillon.free_port()
    sample = json.loads((unpacked / "etc/quillon/config.json").read_text())
    sample["Config"].update(port=port, dblocation=str(tmp_path / "credentials.db"),
                            ownlocation=str(tmp_path / "quillon.db"))
    (workdir / "config.json").write_text(json.dumps(sample))
    (workdir / "templates").symlink_to(share / "templates")
    (workdir / "static").symlink_to(share / "static")
    with sqlite3.connect(tmp_path / "credentials.db") as db:
        db.execute(quillon.MAIL_SERVER_SCHEMA)

    monkeypatch.setattr(quillon, "BINARY", str(unpacked / "usr/bin/quillon"))
    service = quillon.Service(workdir, port=port).start()
    try:
        front = requests.get(service.base + "/")
        assert front.status_code == 200
        assert '<link rel="stylesheet" href="/static/style.css">' in front.text
        style = requests.get(service.base + "/static/style.css")
        assert style.status_code == 200
        assert style.content == (share / "static/style.css").read_bytes()
        # The stripped binary still draws the captcha with its embedded font.
        signup = requests.get(service.base + "/signup")
        assert signup.status_code == 200 and "data:image/png;base64," in signup.text
    finally:
        service.stop()
    # The sample's key is the placeholder, which Quillon warns about until the operator sets one.
    assert "[WARNING] Secret key not set." in service.stdout()


def test_the_units_are_valid_and_the_documents_show_the_packaged_files(package, tmp_path):
    _, unpacked = package
    units = unpacked / "lib/systemd/system"
    instance = tmp_path / "quillon@8081.service"
    instance.write_text((units / "quillon@.service").read_text())
    for unit in (units / "quillon.service", instance):
        verified = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True,
                                  text=True, env={**os.environ, "SYSTEMD_LOG_COLOR": "0"})
        # Only the binary's absence from this machine's /usr/bin may be reported.
        complaints = [line for line in (verified.stdout + verified.stderr).splitlines()
                      if "Command /usr/bin/quillon is not executable" not in line]
        assert complaints == [], complaints

    for document, unit in (("deployment.md", "quillon.service"),
                           ("several-instances.md", "quillon@.service")):
        text = (ROOT / "docs" / document).read_text()
        assert f"`/lib/systemd/system/{unit}`" in text
        assert "```ini\n" + (UNITS / unit).read_text() + "```" in text, \
            f"docs/{document} does not show packaging/systemd/{unit} as it is"
    sample = (ROOT / "packaging/config.json").read_text()
    assert "```json\n" + sample + "```" in (ROOT / "docs/deployment.md").read_text(), \
        "docs/deployment.md does not show packaging/config.json as it is"
