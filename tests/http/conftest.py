import pytest

import leak_scan
import quillon


@pytest.fixture(scope="session", autouse=True)
def record_secrets():
    """Records the secrets of every request the tests make, for the log scan at the end."""
    undo = leak_scan.install_requests_recorder()
    yield
    undo()


def pytest_sessionfinish(session):
    # No service log may hold a password, stored value, captcha answer, form token or cookie.
    leak_scan.report(session)


@pytest.fixture
def launch(tmp_path):
    """Factory: launch(**prepare_args, env=..., wait=...) -> a started quillon.Service."""
    started = []
    counter = [0]

    def _launch(env=None, wait=True, start=True, cpus=None, nofile=None, prefix=None, **kwargs):
        """start=False lays out the directory and returns the service unstarted."""
        counter[0] += 1
        workdir = tmp_path / f"run{counter[0]}"
        port = quillon.prepare(workdir, **kwargs)
        service = quillon.Service(workdir, port=port, env=env, cpus=cpus, nofile=nofile,
                                  prefix=prefix)
        started.append(service)
        return service.start(wait=wait) if start else service

    yield _launch
    for service in started:
        service.stop()


@pytest.fixture
def service(launch):
    """A service on the default demo-like directory."""
    return launch(static={"style.css": "body{}", "sub/index.html": "<p>sub</p>",
                          "empty/.keep": ""})


@pytest.fixture
def redis_server():
    """A redis-server of this test alone, on a unix socket in a short temporary directory
    (a socket path has to fit in 108 bytes)."""
    import tempfile
    from redis_server import RedisServer
    with tempfile.TemporaryDirectory(prefix="qr-") as directory:
        server = RedisServer(directory).start()
        yield server
        server.stop()


@pytest.fixture(scope="session")
def postgres_server():
    """A private PostgreSQL of this test session, on a unix socket in a short temporary
    directory; each test makes its own database with new_database(). Skipped only when the
    server binaries are not installed."""
    import tempfile
    import postgres_server as pg
    if pg.binaries() is None:
        pytest.skip("PostgreSQL is not installed (initdb not found): run scripts/install-deps test")
    with tempfile.TemporaryDirectory(prefix="qp-") as directory:
        server = pg.PostgresServer(directory).init().start()
        yield server
        server.stop()
