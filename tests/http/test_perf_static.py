"""Static files kept in memory and gzip: what a client sees must be the file as it is on disk
now, in the coding it asked for, with the same headers for HEAD as for GET."""
import gzip
import http.client
import os
import time

import pytest

CSS = ("body { color: #123456; margin: 0 auto; }\n" * 60).encode()
JS = ("function f(a) { return a + 1; }\n" * 40).encode()
PNG = b"\x89PNG\r\n\x1a\n" + os.urandom(2000)


def get(service, path, method="GET", **headers):
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    try:
        conn.request(method, path, headers=headers)
        reply = conn.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    finally:
        conn.close()


def decoded(head, body):
    """The body as the file holds it, in whichever coding the reply names."""
    return gzip.decompress(body) if head.get("content-encoding") == "gzip" else body


PAGE = "<!DOCTYPE html><title>Home</title>" + "<p>Sign up for a mail account here.</p>\n" * 30


@pytest.fixture
def site(launch):
    import quillon
    templates = quillon.default_templates() | {"index.html": PAGE}
    return launch(templates=templates,
                  static={"style.css": CSS.decode(), "app.js": JS.decode(), "tiny.css": "a{}",
                          "logo.png": PNG})


@pytest.mark.parametrize("accept, coded", [
    (None, False),
    ("gzip", True),
    ("gzip, deflate, br", True),
    ("br;q=1.0, gzip;q=0.8", True),
    ("x-gzip", True),
    ("*", True),
    ("gzip;q=0", False),
    ("*;q=0", False),
    ("identity", False),
    ("deflate, br", False),
    ("gzip;q=bogus", False),
])
def test_static_text_is_gzipped_when_the_client_accepts_it(site, accept, coded):
    headers = {"Accept-Encoding": accept} if accept is not None else {}
    status, head, body = get(site, "/static/style.css", **headers)
    assert status == 200
    assert head["vary"] == "Accept-Encoding"
    assert head["cache-control"] == "no-cache"
    assert head["content-type"] == "text/css; charset=utf-8"
    assert int(head["content-length"]) == len(body)
    if coded:
        assert head["content-encoding"] == "gzip"
        assert gzip.decompress(body) == CSS
        assert len(body) < len(CSS)
    else:
        assert "content-encoding" not in head
        assert body == CSS


@pytest.mark.parametrize("path, encoding, vary", [
    ("/static/app.js", "gzip", "Accept-Encoding"),
    ("/static/tiny.css", None, None),  # too small to be worth it
    ("/static/logo.png", None, None),  # not a text type
])
def test_only_text_worth_compressing_is_gzipped(site, path, encoding, vary):
    status, head, body = get(site, path, **{"Accept-Encoding": "gzip"})
    assert status == 200
    assert head.get("content-encoding") == encoding
    assert head.get("vary") == vary
    assert head["cache-control"] == "no-cache"
    raw = gzip.decompress(body) if encoding else body
    assert raw == (site.workdir / "static" / path.removeprefix("/static/")).read_bytes()


@pytest.mark.parametrize("path, accept", [
    ("/static/style.css", "gzip"), ("/static/style.css", None), ("/static/logo.png", "gzip"),
])
def test_head_carries_the_headers_of_get(site, path, accept):
    headers = {"Accept-Encoding": accept} if accept else {}
    _, get_head, _ = get(site, path, **headers)
    status, head_head, body = get(site, path, method="HEAD", **headers)
    assert status == 200 and body == b""
    for name in ("content-length", "content-encoding", "vary", "content-type", "cache-control",
                 "last-modified"):
        assert head_head.get(name) == get_head.get(name), name


def test_a_range_is_of_the_file_itself_never_of_its_gzip_form(site):
    status, head, body = get(site, "/static/style.css", Range="bytes=5-9",
                             **{"Accept-Encoding": "gzip"})
    assert status == 206
    assert "content-encoding" not in head
    assert head["content-range"] == f"bytes 5-9/{len(CSS)}"
    assert body == CSS[5:10]


def test_a_revalidation_is_answered_304_with_the_same_caching_headers(site):
    _, head, _ = get(site, "/static/style.css", **{"Accept-Encoding": "gzip"})
    status, again, body = get(site, "/static/style.css", **{
        "Accept-Encoding": "gzip", "If-Modified-Since": head["last-modified"]})
    assert (status, body) == (304, b"")
    assert again["cache-control"] == "no-cache"
    assert again["vary"] == "Accept-Encoding"


@pytest.mark.parametrize("change", ["rewrite in place, same size and second", "rename over",
                                    "delete"])
def test_a_change_on_disk_shows_on_the_next_request(site, change):
    path = site.workdir / "static" / "style.css"
    for accept in ("gzip", "identity"):  # both forms are kept: both must follow
        assert get(site, "/static/style.css", **{"Accept-Encoding": accept})[0] == 200
    stat = path.stat()
    new = CSS.replace(b"#123456", b"#654321")
    if change.startswith("rewrite"):
        with open(path, "r+b") as f:
            f.write(new)
        # The same second and size: only the nanoseconds (and ctime) tell them apart.
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1))
    elif change == "rename over":
        (path.parent / "next.css").write_bytes(new)
        os.utime(path.parent / "next.css", ns=(stat.st_atime_ns, stat.st_mtime_ns))
        os.rename(path.parent / "next.css", path)
    else:
        path.unlink()
        assert get(site, "/static/style.css", **{"Accept-Encoding": "gzip"})[0] == 404
        return
    # The new version is served at once, as it is until its gzip form has been made (never
    # while the request waits), and then compressed.
    status, head, body = get(site, "/static/style.css", **{"Accept-Encoding": "gzip"})
    assert status == 200 and head["vary"] == "Accept-Encoding"
    assert decoded(head, body) == new
    status, head, body = get(site, "/static/style.css")
    assert status == 200 and "content-encoding" not in head and body == new
    deadline = time.monotonic() + 20
    while "content-encoding" not in head:
        assert time.monotonic() < deadline, "the new version was never compressed"
        time.sleep(0.02)
        status, head, body = get(site, "/static/style.css", **{"Accept-Encoding": "gzip"})
        assert status == 200 and decoded(head, body) == new
    assert head["content-encoding"] == "gzip" and len(body) < len(new)


def test_pages_are_gzipped_per_reply(site):
    status, plain_head, plain = get(site, "/")
    assert status == 200 and "content-encoding" not in plain_head
    assert plain_head["vary"].endswith("Accept-Encoding")
    status, head, body = get(site, "/", **{"Accept-Encoding": "gzip"})
    assert status == 200
    assert head["content-encoding"] == "gzip"
    assert head["vary"].endswith("Accept-Encoding")
    assert gzip.decompress(body) == plain == PAGE.encode()
