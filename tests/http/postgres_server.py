"""A private PostgreSQL server for the black-box tests: initdb into a temporary directory as an
unprivileged user, a unix socket in that directory and no TCP port; started and stopped by the
tests. Statements go through psql.

PostgreSQL refuses to run as root, so under root the server runs as the system user
`quillon-test` (created when missing) and owns its directory.
"""
import glob
import os
import pwd
import shutil
import signal
import subprocess
import time
from pathlib import Path

USER = "quillon-test"
SUPERUSER = "quillon"
# The role of the tests that log in with a password; every other role is trusted on the socket.
PASSWORD_ROLE = "quillon_pw"

MAIL_SERVER_SCHEMA = ("CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, "
                      "value TEXT NOT NULL)")


def binaries():
    """The directory of initdb and postgres, or None when PostgreSQL is not installed."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(Path(p).parts[-3]) if Path(p).parts[-3].isdigit() else 0)
    if found:
        return Path(found[-1]).parent
    initdb = shutil.which("initdb")
    return Path(initdb).parent if initdb else None


def _run_as():
    """(uid, gid) to run the server as: ours, or quillon-test's under root."""
    if os.getuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", USER], check=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


class PostgresServer:
    def __init__(self, directory):
        self.dir = Path(directory)
        self.data = self.dir / "data"
        self.bin = binaries()
        self.uid, self.gid = _run_as()
        self.proc = None
        self.databases = 0

    @property
    def socket_dir(self):
        return self.dir

    def conninfo(self, database, user=SUPERUSER, password=None):
        """A libpq connection string for Config.dblocation."""
        text = f"host={self.socket_dir} dbname={database} user={user}"
        return text + (f" password={password}" if password else "")

    def _as_user(self, argv, **kwargs):
        return subprocess.run(argv, user=self.uid, group=self.gid, extra_groups=[],
                              capture_output=True, text=True, **kwargs)

    def init(self):
        os.chown(self.dir, self.uid, self.gid)
        done = self._as_user([str(self.bin / "initdb"), "-D", str(self.data), "-U", SUPERUSER,
                              "--auth-local=trust", "--auth-host=reject", "-E", "UTF8",
                              "--no-locale", "--no-sync"])
        if done.returncode != 0:
            raise AssertionError(f"initdb failed: {done.stdout}{done.stderr}")
        hba = self.data / "pg_hba.conf"
        hba.write_text(f"local all {PASSWORD_ROLE} scram-sha-256\nlocal all all trust\n")
        return self

    def start(self, timeout=20):
        log = open(self.dir / "postgres.log", "ab")
        os.chown(self.dir / "postgres.log", self.uid, self.gid)
        # Durability off: the tests never survive a machine crash, and fsync costs seconds.
        self.proc = subprocess.Popen(
            [str(self.bin / "postgres"), "-D", str(self.data), "-k", str(self.socket_dir),
             "-c", "listen_addresses=", "-c", "max_connections=300", "-c", "fsync=off",
             "-c", "synchronous_commit=off", "-c", "full_page_writes=off"],
            user=self.uid, group=self.gid, extra_groups=[], stdin=subprocess.DEVNULL,
            stdout=log, stderr=log)
        log.close()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"postgres exited with {self.proc.returncode}: "
                                     f"{(self.dir / 'postgres.log').read_text()}")
            ready = subprocess.run([str(self.bin / "pg_isready"), "-q", "-h",
                                    str(self.socket_dir)])
            if ready.returncode == 0:
                return self
            time.sleep(0.05)
        raise AssertionError("postgres did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            # SIGINT is the fast shutdown; SIGTERM's would wait for Quillon's pooled sessions.
            self.proc.send_signal(signal.SIGINT)
            self.proc.wait(timeout=30)
        self.proc = None

    def restart(self):
        """A fast shutdown (every session ends) and a start on the same data."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            self.proc.wait(timeout=30)
        return self.start()

    def psql(self, sql, database="postgres", **variables):
        """Runs sql; variables are bound as psql variables (:'name' quotes one). Returns the
        rows as lists of texts."""
        argv = ["psql", "-X", "-q", "-A", "-t", "-F", "\x1f", "-v", "ON_ERROR_STOP=1",
                "-h", str(self.socket_dir), "-U", SUPERUSER, "-d", database]
        for name, value in variables.items():
            argv += ["-v", f"{name}={value}"]
        done = subprocess.run(argv, input=sql, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"psql failed: {done.stderr}")
        return [line.split("\x1f") for line in done.stdout.splitlines()]

    def new_database(self, schema=MAIL_SERVER_SCHEMA):
        """A fresh database with the mail server's table (or schema=None for none)."""
        self.databases += 1
        name = f"mail{self.databases}"
        self.psql(f"CREATE DATABASE {name}")
        if schema:
            self.psql(schema, database=name)
        return name
