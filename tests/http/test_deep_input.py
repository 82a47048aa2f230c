"""Input as deep or as large as the service's limits allow: a clear refusal, never a crash."""
import socket
import time

import pytest
import requests

INVALID_JSON = b'{"error":"Invalid JSON"}'
ENDPOINTS = ["/api/signup", "/api/login", "/api/changepass", "/api/deleteacct"]
DEEP_BODIES = {
    # 300 KB: one field holding 150,000 nested arrays.
    "arrays": b'{"a":' + b"[" * 150000 + b"]" * 150000 + b"}",
    # 600 KB: 100,000 nested objects.
    "objects": b'{"a":' * 100000 + b"1" + b"}" * 100000,
}


def alive(service):
    assert service.proc.poll() is None, f"the service ended:\n{service.stderr()}"
    assert requests.get(service.base + "/", timeout=5).status_code == 200


@pytest.mark.parametrize("shape", DEEP_BODIES)
def test_deep_json_bodies_are_invalid_json(service, shape):
    for path in ENDPOINTS:
        # Twice each: a crash on a worker thread may show only on the next request.
        for _ in range(2):
            reply = requests.post(service.base + path, data=DEEP_BODIES[shape], timeout=10)
            assert (reply.status_code, reply.content) == (400, INVALID_JSON), (path, shape)
        alive(service)
