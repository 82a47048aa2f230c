"""A private Dovecot IMAP server for the black-box tests, reading the same SQLite credentials
file as the service: its own configuration, run and mail folders in a temporary directory, one
loopback port, plain-text log-in (loopback only), no TLS.

Dovecot's own SQL passdb reads the passwords table: the stored value "bcrypt:$2a$..." becomes
"{BLF-CRYPT}$2a$...", which it verifies with the system's crypt(). No cache, so a change or
deletion shows at the next log-in, and no growing delay after the tests' failed log-ins.

Run as root, its log-in processes run as dovenull (they refuse root) and mail as nobody; run as
another user, everything runs as that user."""
import grp
import imaplib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import quillon

PASSWORD_QUERY = ("SELECT key AS user, '{BLF-CRYPT}' || substr(value, 8) AS password "
                  "FROM passwords WHERE key = '%u' AND value LIKE 'bcrypt:%%'")


def binary():
    return shutil.which("dovecot") or ("/usr/sbin/dovecot" if os.path.exists("/usr/sbin/dovecot")
                                       else None)


def sql_driver_installed():
    return any(Path(d).glob("libdriver_sqlite.so") for d in
               ["/usr/lib/dovecot/modules", "/usr/lib/dovecot"])


class DovecotServer:
    def __init__(self, db_path):
        self.db_path = Path(db_path).resolve()
        # Not under pytest's own folders: those are closed to the unprivileged mail user.
        self.dir = Path(tempfile.mkdtemp(prefix="qdove-"))
        self.dir.chmod(0o755)
        self.port = quillon.free_port()
        self.proc = None

    @staticmethod
    def _users():
        """(log-in user, internal user and group, mail uid and gid)."""
        me = pwd.getpwuid(os.geteuid()).pw_name
        group = grp.getgrgid(os.getegid()).gr_name
        if os.geteuid() != 0:
            return me, me, group, os.geteuid(), os.getegid()
        login = "dovenull"
        try:
            pwd.getpwnam(login)
        except KeyError:
            login = "nobody"
        nobody = pwd.getpwnam("nobody")
        return login, me, group, nobody.pw_uid, nobody.pw_gid

    def _write_config(self):
        login, internal, group, uid, gid = self._users()
        mail = self.dir / "mail"
        mail.mkdir()
        if os.geteuid() == 0:
            os.chown(mail, uid, gid)
        (self.dir / "sql.conf").write_text(
            f"driver = sqlite\nconnect = {self.db_path}\npassword_query = {PASSWORD_QUERY}\n")
        (self.dir / "dovecot.conf").write_text(f"""
base_dir = {self.dir}/run
state_dir = {self.dir}/state
log_path = {self.dir}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
auth_cache_size = 0
mail_location = maildir:~/Maildir
default_login_user = {login}
default_internal_user = {internal}
default_internal_group = {group}
first_valid_uid = 1
first_valid_gid = 1
passdb {{
  driver = sql
  args = {self.dir}/sql.conf
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={mail}/%u
}}
# No chroot: only root may, and the tests run as any user.
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service auth-worker {{
  user = {internal}
}}
# No growing delay after the tests' many failed log-ins from one address: the auth process
# cannot reach anvil's penalty socket.
service anvil {{
  chroot =
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
""")

    def start(self, timeout=15):
        self._write_config()
        # A session of its own: its processes form one group, which stop() ends whole.
        with open(self.dir / "stderr.log", "wb") as stderr:
            self.proc = subprocess.Popen([binary(), "-F", "-c", str(self.dir / "dovecot.conf")],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=stderr, start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"dovecot exited with {self.proc.returncode}:\n{self.log()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(100).startswith(b"* OK"):
                        return self
            except OSError:
                pass
            time.sleep(0.05)
        raise AssertionError(f"dovecot did not come up:\n{self.log()}")

    def stop(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            # What the master left behind: its group, which is this server's alone.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        text = ""
        for name in ("stderr.log", "dovecot.log"):
            path = self.dir / name
            if path.exists():
                text += path.read_text(errors="replace")
        return text

    def log_in(self, username, password):
        """True when an IMAP log-in with username and password succeeds and its INBOX opens;
        False when the server refuses the log-in."""
        client = imaplib.IMAP4("127.0.0.1", self.port, timeout=10)
        try:
            try:
                client.login(username, password)
            except imaplib.IMAP4.error:
                return False
            status, _ = client.select("INBOX")
            assert status == "OK", self.log()
            return True
        finally:
            try:
                client.logout()
            except (imaplib.IMAP4.error, OSError):
                pass

    def mailbox_homes(self):
        """The names of the mail homes made so far."""
        return sorted(p.name for p in (self.dir / "mail").iterdir())
