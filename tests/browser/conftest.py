import os
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "http"))

import leak_scan  # noqa: E402  (the scan of the service's logs for secrets)
import quillon  # noqa: E402  (the black-box harness)

ROOT = HERE.parents[1]
SHOTS = Path(os.environ.get("QUILLON_SCREENSHOTS", ROOT / "build" / "screenshots"))


@pytest.fixture(scope="session", autouse=True)
def record_secrets():
    """Records what the tests type into the forms, read from the browser or send themselves."""
    undo = [leak_scan.install_requests_recorder(), leak_scan.install_browser_recorder()]
    yield
    for step in undo:
        step()


def pytest_sessionfinish(session):
    # No service log may hold a password, stored value, captcha answer, form token or cookie.
    leak_scan.report(session)


def chromium_path():
    for candidate in [os.environ.get("QUILLON_CHROMIUM"), "/usr/bin/chromium",
                      "/usr/bin/chromium-browser"]:
        if candidate and os.path.exists(candidate):
            return candidate
    return None


@pytest.fixture
def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService

    options = webdriver.ChromeOptions()
    options.binary_location = chromium_path()
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1000,900",
                 f"--user-data-dir={tempfile.mkdtemp(prefix='quillon-chromium-')}"]:
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; users never run the tests as root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    yield driver
    driver.quit()


@pytest.fixture
def site(launch_default):
    return launch_default


def start_default(workdir, **settings):
    """The service with the repository's own templates and static files; settings go into
    the configuration's Config section."""
    import shutil
    port = quillon.free_port()
    quillon.prepare(workdir, templates=False, port=port,
                    config_text=quillon.json_config(port, **settings))
    shutil.copytree(ROOT / "templates", workdir / "templates")
    shutil.rmtree(workdir / "static")
    shutil.copytree(ROOT / "static", workdir / "static")
    return quillon.Service(workdir, port=port).start()


@pytest.fixture
def launch_default(tmp_path):
    service = start_default(tmp_path / "site")
    yield service
    service.stop()
