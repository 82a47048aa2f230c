"""Black-box harness: runs the built quillon binary in a fresh working directory.

A test describes the directory (config file, templates, static files, an SQLite file with the
mail server's schema), starts the service on a free loopback port, talks HTTP to it, and reads
what it printed on stdout and stderr.
"""
import os
import random
import signal
import socket
import sqlite3
import subprocess
import time
from pathlib import Path

import leak_scan

BINARY = os.path.abspath(os.environ.get(
    "QUILLON_BINARY", Path(__file__).resolve().parents[2] / "build/release/quillon"))

# The mail server's own schema for its credentials table.
MAIL_SERVER_SCHEMA = "CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"

# One small template per page the service renders.
PAGE_NAMES = [
    "index.html", "quillon.html", "signup.html", "login.html", "dashboard.html", "logout.html",
    "changepass.html", "deleteacct.html", "success.html", "taken.html", "badtoken.html",
    "badcaptcha.html", "usererror.html", "accounterror.html", "signuperror.html",
    "loginerror.html", "invalidtoken.html", "invaliduser.html", "badpassword.html",
    "baduser.html", "held.html",
]


def default_templates():
    return {name: f"<p>page {name}</p>" for name in PAGE_NAMES}


def listens_on(pid, port):
    """True when the process pid holds a socket listening on the TCP port (IPv4 or IPv6)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            if local_port == port and fields[3] == "0A":  # 0A: LISTEN
                inodes.add(fields[9])
    if not inodes:
        return False
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return True
    return False


# Ports handed out by free_port, each held under a lock file until it has long been bound: two
# test processes running side by side never get the same port between the choice and the
# service's bind. The locks go with the process, however it ends.
PORT_LOCK_DIR = Path("/tmp/quillon-test-ports")
PORT_LOCKS_KEPT = 200
_port_locks = []


def _reserve(port):
    """True when no other live test process holds port; it is then held by this one."""
    import fcntl
    try:
        PORT_LOCK_DIR.mkdir(mode=0o777, exist_ok=True)
        f = open(PORT_LOCK_DIR / str(port), "a")
    except OSError:
        return True  # no shared place to hold it: the bind check alone decides
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        return False
    _port_locks.append(f)
    if len(_port_locks) > PORT_LOCKS_KEPT:
        _port_locks.pop(0).close()
    return True


def free_port():
    """A loopback port nothing listens on, chosen below the kernel's range of ephemeral ports:
    the port bind(0) gives comes from that range, where every client connection of the tests
    running side by side also takes its local port, so one of them could hold it by the time
    the service binds ("Address already in use"). It is reserved against the other test
    processes too (see _reserve)."""
    try:
        first_ephemeral = int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        first_ephemeral = 32768
    low = 10000
    for _ in range(200):
        if first_ephemeral - 1 <= low:
            break
        port = random.randint(low, first_ephemeral - 1)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        if _reserve(port):
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The settings that turn every rate limit off, for tests that make many requests from one
# address.
NO_LIMITS = {"signuprate": "0", "challengerate": "0", "loginrate": "0", "userloginrate": "0",
             "usernamerate": "0", "signupbudget": "0"}


# Most tests are about something other than password strength and sign up with short, easy
# passwords ("pw"): their services take any non-empty password unless a test asks for the
# rules as shipped (env=SHIPPED_PASSWORD_RULES, which hands the settings back to the
# configuration file and the defaults). The environment overrides every format of config file.
RELAXED_PASSWORD_RULES = {"CONFIG.MINPASSWORDLENGTH": "1", "CONFIG.MINPASSWORDSCORE": "0"}
SHIPPED_PASSWORD_RULES = {"CONFIG.MINPASSWORDLENGTH": "", "CONFIG.MINPASSWORDSCORE": ""}


def json_config(port, host="127.0.0.1", secret="test-secret-key-of-thirty-two-bytes", db="credentials.db",
                **settings):
    """The Config section; settings adds further keys (e.g. signuprate="2/600")."""
    import json
    section = {"secretkey": secret, "port": port, "host": host}
    if db is not None:
        section["dblocation"] = db
    section.update(settings)
    return json.dumps({"Config": section})


class Service:
    """One run of the binary. Use start() to launch it and stop() to end it."""

    def __init__(self, workdir: Path, port=None, env=None, cpus=None, nofile=None, prefix=None):
        """cpus: the cores it may run on ("0" or "2,3"); all of this process's by default.
        nofile: its descriptor limit (soft and hard), or the test process's own.
        prefix: a command that runs it, as its first words (cpu_quota.CpuQuota.prefix())."""
        self.workdir = Path(workdir)
        self.port = port
        self.env = env
        self.cpus = cpus
        self.nofile = nofile
        self.prefix = prefix
        self.proc = None
        self.returncode = None

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def db_path(self):
        return self.workdir / "credentials.db"

    def start(self, wait=True, timeout=15):
        env = dict(os.environ)
        for name in list(env):
            if name == "CONFIG" or name.startswith("CONFIG."):
                del env[name]
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        # A stop waits this long for what is left in flight: tests stop services often.
        env["CONFIG.SHUTDOWNTIMEOUT"] = "2"
        env.update(RELAXED_PASSWORD_RULES)
        env.update(self.env or {})
        self._keep_earlier_logs()
        leak_scan.REGISTRY.log_dir(self.workdir)
        self.stdout_file = open(self.workdir / "stdout.log", "wb")
        self.stderr_file = open(self.workdir / "stderr.log", "wb")
        argv = (list(self.prefix or [])
                + (["taskset", "-c", self.cpus] if self.cpus else [])
                + (["prlimit", f"--nofile={self.nofile}:{self.nofile}", "--"] if self.nofile else [])
                + [BINARY])
        self.proc = subprocess.Popen(argv, cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.stdout_file, stderr=self.stderr_file)
        if wait:
            self.wait_listening(timeout)
        return self

    def _keep_earlier_logs(self):
        """A restart in the same directory moves the last run's logs to stdout.N.log and
        stderr.N.log, so stdout() and stderr() show this run alone and none is lost."""
        for f in (getattr(self, "stdout_file", None), getattr(self, "stderr_file", None)):
            if f:
                f.close()
        for name in ("stdout", "stderr"):
            path = self.workdir / f"{name}.log"
            if path.exists():
                n = 1
                while (self.workdir / f"{name}.{n}.log").exists():
                    n += 1
                path.rename(self.workdir / f"{name}.{n}.log")

    def wait_listening(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(
                    f"quillon exited with {self.proc.returncode} before listening:\n"
                    f"stdout: {self.stdout()}\nstderr: {self.stderr()}")
            # The port was free when chosen, but a parallel test's server may have taken it
            # since: only a listener of this process counts.
            if listens_on(self.proc.pid, self.port):
                return
            time.sleep(0.02)
        raise AssertionError("quillon did not start listening in time")

    def wait_exit(self, timeout=15):
        """For runs that are meant to end by themselves; returns the exit status."""
        self.returncode = self.proc.wait(timeout=timeout)
        return self.returncode

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (getattr(self, "stdout_file", None), getattr(self, "stderr_file", None)):
            if f:
                f.close()

    def stdout(self):
        return (self.workdir / "stdout.log").read_text(errors="replace")

    def stderr(self):
        return (self.workdir / "stderr.log").read_text(errors="replace")

    def stdout_lines(self):
        return self.stdout().splitlines()

    def raw(self, data: bytes, timeout=5, read_until_close=True):
        """Sends raw bytes on a new connection and returns everything read back."""
        leak_scan.REGISTRY.raw_request(data)
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
                    if not read_until_close:
                        break
            except socket.timeout:
                pass
            return b"".join(chunks)


def prepare(workdir: Path, config_text=None, config_name="config.json", templates=None,
            static=None, with_db=True, port=None):
    """Lays out a working directory; returns the port written into the default config."""
    workdir.mkdir(parents=True, exist_ok=True)
    port = port or free_port()
    if config_text is None:
        config_text = json_config(port)
    if config_name:
        (workdir / config_name).write_text(config_text)
    tdir = workdir / "templates"
    if templates is not False:
        tdir.mkdir(exist_ok=True)
        for name, text in (default_templates() if templates is None else templates).items():
            (tdir / name).write_text(text)
            leak_scan.REGISTRY.public_text(text)
    sdir = workdir / "static"
    sdir.mkdir(exist_ok=True)
    for name, content in (static or {}).items():
        path = sdir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        leak_scan.REGISTRY.public_text(content)
    if with_db:
        con = sqlite3.connect(workdir / "credentials.db")
        con.execute(MAIL_SERVER_SCHEMA)
        con.commit()
        con.close()
    return port


def add_user(db_path, key, value):
    leak_scan.REGISTRY.public_text(key)
    leak_scan.REGISTRY.secret(leak_scan.STORED_VALUE, value)
    con = sqlite3.connect(db_path)
    con.execute("INSERT INTO passwords (key, value) VALUES (?, ?)", (key, value))
    con.commit()
    con.close()


def stored_value(db_path, key):
    con = sqlite3.connect(db_path)
    row = con.execute("SELECT value FROM passwords WHERE key = ?", (key,)).fetchone()
    con.close()
    if row:
        leak_scan.REGISTRY.secret(leak_scan.STORED_VALUE, row[0])
    return row[0] if row else None


def bcrypt_hash(password, cost=4, prefix=b"2a"):
    """A bcrypt hash string made by an independent implementation (Python's bcrypt)."""
    import bcrypt
    if isinstance(password, str):
        password = password.encode()
    return bcrypt.hashpw(password, bcrypt.gensalt(rounds=cost, prefix=prefix)).decode()


def bcrypt_matches(password, stored):
    import bcrypt
    if isinstance(password, str):
        password = password.encode()
    assert stored.startswith("bcrypt:")
    return bcrypt.checkpw(password, stored[len("bcrypt:"):].encode())
