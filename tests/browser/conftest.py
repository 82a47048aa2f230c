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
# The accessibility checker, fetched and checked by scripts/install-deps test.
AXE_PATH = Path(os.environ.get("QUILLON_AXE", ROOT / "build" / "test-tools" / "axe-core" /
                               "axe.min.js"))


def axe_source():
    if not AXE_PATH.is_file():
        pytest.fail(f"axe-core is missing at {AXE_PATH}: run scripts/install-deps test")
    return AXE_PATH.read_text()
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


def start_chromium():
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
    return driver


def reset(driver):
    """Back to one tab, light scheme, desktop width, no cookies; each test's service has its
    own origin, so storage of earlier tests never meets it (cookies ignore the port, so an
    earlier test's loggedin would)."""
    for handle in driver.window_handles[1:]:
        driver.switch_to.window(handle)
        driver.close()
    driver.switch_to.window(driver.window_handles[0])
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
        {"name": "prefers-color-scheme", "value": "light"}]})
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    driver.execute_cdp_cmd("Network.clearBrowserCookies", {})
    driver.get_log("browser")  # drop earlier tests' console lines


@pytest.fixture(scope="session")
def chromium():
    # One browser for the suite: starting Chromium is most of a short test's time. axe-core
    # comes with every document, so that checking a page does not send it over again.
    driver = start_chromium()
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                           {"source": axe_source()})
    yield driver
    driver.quit()


@pytest.fixture
def browser(chromium):
    reset(chromium)
    return chromium


@pytest.fixture
def browser_without_scripts(chromium):
    """The same browser with the pages' scripts off (the tests' own, such as axe-core, still
    run through the driver)."""
    reset(chromium)
    chromium.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    yield chromium
    chromium.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})


@pytest.fixture
def site(launch_default):
    return launch_default


def start_default(workdir, env=None, **settings):
    """The service with the repository's own templates and static files; settings go into
    the configuration's Config section, env into its environment."""
    import shutil
    port = quillon.free_port()
    quillon.prepare(workdir, templates=False, port=port,
                    config_text=quillon.json_config(port, **settings))
    shutil.copytree(ROOT / "templates", workdir / "templates")
    shutil.rmtree(workdir / "static")
    shutil.copytree(ROOT / "static", workdir / "static")
    return quillon.Service(workdir, port=port, env=env).start()


@pytest.fixture
def launch_default(tmp_path):
    service = start_default(tmp_path / "site")
    yield service
    service.stop()


def pytest_collection_modifyitems(config, items):
    # QUILLON_SHARD="i/n" keeps every n-th test from the i-th (counting from 1), so that ctest
    # can run the suite as n processes side by side, each with its own browser and service.
    shard = os.environ.get("QUILLON_SHARD")
    if not shard:
        return
    index, count = (int(part) for part in shard.split("/"))
    kept = [item for k, item in enumerate(items) if k % count == index - 1]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept
