"""The session cookie, decoded and made independently of the service, as docs/session-cookie.md
describes it (Python's cryptography package)."""
import base64
import hashlib
import hmac
import os
import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

NAME = b"currentsession"


def _key(secret):
    return HKDF(hashes.SHA256(), 32, b"quillon session cookie",
                b"aes-256-ctr enciphering key").derive(secret.encode())


def decode(secret, cookie):
    """(time, values) of a cookie value; raises on a bad MAC."""
    t, p, mac = base64.urlsafe_b64decode(cookie).split(b"|", 2)
    expected = hmac.new(secret.encode(), NAME + b"|" + t + b"|" + p, hashlib.sha256).digest()
    if not hmac.compare_digest(mac, expected):
        raise ValueError("bad MAC")
    raw = base64.urlsafe_b64decode(p)
    data = Cipher(algorithms.AES(_key(secret)), modes.CTR(raw[:16])).decryptor().update(raw[16:])
    values = {}
    (count,), data = struct.unpack(">I", data[:4]), data[4:]
    for _ in range(count):
        (n,), data = struct.unpack(">I", data[:4]), data[4:]
        k, data = data[:n], data[n:]
        (n,), data = struct.unpack(">I", data[:4]), data[4:]
        values[k.decode()], data = data[:n].decode(), data[n:]
    assert data == b"", "bytes after the last value"
    return int(t), values


def encode(secret, values, t):
    data = struct.pack(">I", len(values)) + b"".join(
        struct.pack(">I", len(k.encode())) + k.encode() + struct.pack(">I", len(v.encode()))
        + v.encode() for k, v in sorted(values.items()))
    iv = os.urandom(16)
    enc = Cipher(algorithms.AES(_key(secret)), modes.CTR(iv)).encryptor().update(data)
    p = base64.urlsafe_b64encode(iv + enc)
    ts = str(t).encode()
    mac = hmac.new(secret.encode(), NAME + b"|" + ts + b"|" + p, hashlib.sha256).digest()
    return base64.urlsafe_b64encode(ts + b"|" + p + b"|" + mac).decode()
