"""A private redis-server for the black-box tests: a unix socket in its own temporary
directory, no TCP port, no persistence; started and stopped by the test."""
import signal
import socket
import subprocess
import time
from pathlib import Path


class RedisServer:
    def __init__(self, directory: Path):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.proc = None

    @property
    def socket_path(self):
        return self.dir / "redis.sock"

    @property
    def address(self):
        """The address as Config.statestore takes it."""
        return f"unix://{self.socket_path}"

    def start(self, timeout=10):
        self.proc = subprocess.Popen(
            ["redis-server", "--port", "0", "--unixsocket", str(self.socket_path), "--save", "",
             "--appendonly", "no", "--dir", str(self.dir), "--logfile",
             str(self.dir / "redis.log")], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"redis-server exited with {self.proc.returncode}")
            try:
                if self.command("PING") == "+PONG":
                    return self
            except OSError:
                pass
            time.sleep(0.01)
        raise AssertionError("redis-server did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)  # a frozen server would never see the TERM
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None

    def pause(self):
        """SIGSTOP: the server keeps its socket and accepts connections but answers nothing."""
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def command(self, *args):
        """One command on a fresh connection; the first line of the reply, e.g. "+PONG"."""
        request = f"*{len(args)}\r\n".encode() + b"".join(
            f"${len(a.encode())}\r\n{a}\r\n".encode() for a in args)
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(str(self.socket_path))
            s.sendall(request)
            reply = b""
            while not reply.endswith(b"\r\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        return reply.decode().split("\r\n")[0]
