"""A private nginx in front of several Quillon instances for the black-box tests: its own
prefix and configuration in a temporary directory, one loopback port, started and stopped by
the test. It proxies as docs/several-instances.md tells operators to: no instance is ever
marked down, a refused connection or a timeout goes to the next instance, and no connection to
an instance is kept for a next request."""
import shutil
import socket
import subprocess
import time
from pathlib import Path

import quillon

CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  upstream quillon {{
{servers}
  }}
  server {{
    listen 127.0.0.1:{port}{ssl};
{tls}    location / {{
      proxy_pass http://quillon;
      proxy_next_upstream error timeout;
      proxy_connect_timeout 2s;
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
    }}
  }}
}}
"""


def binary():
    return shutil.which("nginx") or next(
        (p for p in ["/usr/sbin/nginx"] if Path(p).exists()), None)


class NginxProxy:
    def __init__(self, directory, upstream_ports, tls=False):
        """tls: serve https with a certificate of its own for 127.0.0.1 (self-signed, so a
        client has to be told to accept it)."""
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.port = quillon.free_port()
        self.upstream_ports = upstream_ports
        self.tls = tls
        self.proc = None

    @property
    def base(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"

    def _tls_lines(self):
        if not self.tls:
            return ""
        cert, key = self.dir / "cert.pem", self.dir / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(cert)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return f"    ssl_certificate {cert};\n    ssl_certificate_key {key};\n"

    def start(self, timeout=10):
        servers = "\n".join(f"    server 127.0.0.1:{p} max_fails=0;"
                            for p in self.upstream_ports)
        conf = self.dir / "nginx.conf"
        conf.write_text(CONFIG.format(dir=self.dir, servers=servers, port=self.port,
                                      ssl=" ssl" if self.tls else "", tls=self._tls_lines()))
        self.proc = subprocess.Popen([binary(), "-p", str(self.dir), "-c", str(conf), "-e",
                                      str(self.dir / "error.log")], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"nginx exited with {self.proc.returncode}: "
                                     f"{(self.dir / 'error.log').read_text()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return self
            except OSError:
                time.sleep(0.02)
        raise AssertionError("nginx did not start listening")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None
