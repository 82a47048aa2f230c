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


MiB = 1 << 20
NESTED_TEMPLATES = {
    "ifs": "{{if .}}" * (MiB // 8),
    "ranges": "{{range .}}" * (MiB // 11),
    "else-ifs": "{{if .a}}" + "{{else if .a}}" * (MiB // 14) + "{{end}}",
    "parentheses": "{{" + "(" * (MiB // 2) + "." + ")" * (MiB // 2) + "}}",
    "blocks": '{{block "b" .}}' * (MiB // 15),
}


@pytest.mark.parametrize("shape", NESTED_TEMPLATES)
def test_a_whole_template_file_of_nesting_is_a_load_error(launch, shape):
    templates = {"index.html": NESTED_TEMPLATES[shape], "login.html": "<p>login</p>"}
    service = launch(templates=templates, wait=False)
    # Loading reaches 10,000 levels before it refuses: 0.2 s in Release, but 12 s under
    # ThreadSanitizer on a loaded machine (its shadow of the deep loading stack).
    assert service.wait_exit(timeout=120) == 2
    assert "index.html:1: actions nested too deeply" in service.stderr()


# (what, request, status line, body start, a line the service prints): requests as large as
# the header block allows.
AT_HEADER_LIMIT = [
    ("64 KiB static path of ../a/", b"GET /static/" + b"../a/" * 13000 + b"x.txt", "200 OK", b"x",
     None),
    ("64 KiB static path of a/../", b"GET /static/" + b"a/../" * 13000 + b"a/x.txt", "200 OK",
     b"x", None),
    ("60 KiB static path of a/", b"GET /static/" + b"a/" * 30000, "404 Not Found", b"", None),
    ("60 KiB path", b"GET /" + b"a/" * 30000, "404 Not Found", b"404 page not found", None),
    ("60 KiB session cookie", b"GET /signup\r\nCookie: currentsession=" + b"A" * 60000,
     "200 OK", b"<p>page signup.html</p>", "[sessions] ERROR! the value is too long: 60000"),
    ("3500 cookie fields",
     b"GET /signup\r\n" + b"".join(b"Cookie: c%d=v\r\n" % i for i in range(3500))[:-2],
     "200 OK", b"<p>page signup.html</p>", None),
]


@pytest.mark.parametrize("what,request_start,status,body,printed", AT_HEADER_LIMIT,
                         ids=[case[0] for case in AT_HEADER_LIMIT])
def test_requests_at_the_header_limit(launch, what, request_start, status, body, printed):
    service = launch(static={"a/x.txt": "x"})
    line, _, rest = request_start.partition(b"\r\n")
    data = line + b" HTTP/1.1\r\nHost: x\r\n" + (rest + b"\r\n" if rest else b"") + \
        b"Connection: close\r\n\r\n"
    assert len(data) <= 64 * 1024
    reply = service.raw(data)
    head, _, content = reply.partition(b"\r\n\r\n")
    assert head.split(b"\r\n")[0].decode() == "HTTP/1.1 " + status, what
    assert content.startswith(body), what
    alive(service)
    if printed:
        assert printed in service.stderr()
