"""The route table, the middlewares, the 404 road, redirects, pages and static files."""
import pytest
import requests

import quillon

CORS = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
        "Access-Control-Allow-Methods": "*"}

FIXED_PAGES = [
    ("/account/logout", "logout.html"), ("/account/deleteacct", "deleteacct.html"),
    ("/account/changepass", "changepass.html"), ("/usererror", "usererror.html"),
    ("/accounterror", "accounterror.html"), ("/badcaptcha", "badcaptcha.html"),
    ("/signuperror", "signuperror.html"), ("/loginerror", "loginerror.html"),
    ("/invalidtoken", "invalidtoken.html"), ("/invaliduser", "invaliduser.html"),
    ("/badpassword", "badpassword.html"), ("/baduser", "baduser.html"),
    ("/success", "success.html"), ("/taken", "taken.html"), ("/", "index.html"),
    ("/quillon", "quillon.html"),
]


def assert_cors(reply, present=True):
    for name, value in CORS.items():
        assert reply.headers.get(name) == (value if present else None), name


STATIC = {"style.css": "body{}", "sub/index.html": "<p>sub</p>", "empty/.keep": ""}


def wildcard_site(launch):
    """Every origin allowed: the allowance headers then show where the cross-origin
    middleware ran."""
    port = quillon.free_port()
    site = launch(static=STATIC, port=port, config_text=quillon.json_config(port, corsorigins="*"))
    site.allows_any = True
    return site


@pytest.fixture
def wildcard(launch):
    return wildcard_site(launch)


@pytest.fixture(params=["default", "wildcard"])
def either(request, launch):
    """The service by default, which lets no other origin read a reply, and with "*"."""
    if request.param == "wildcard":
        return wildcard_site(launch)
    service = request.getfixturevalue("service")
    service.allows_any = False
    return service


def test_every_fixed_page_renders_its_template(either):
    for path, name in FIXED_PAGES:
        reply = requests.get(either.base + path, headers={"Origin": "https://elsewhere.example"})
        assert reply.status_code == 200, path
        assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
        assert reply.text == f"<p>page {name}</p>", path
        assert_cors(reply, present=either.allows_any)


@pytest.mark.parametrize("method,path", [("OPTIONS", "/api/login"), ("OPTIONS", "/no/such/path"),
                                         ("OPTIONS", "/")])
def test_options_is_answered_by_the_cors_middleware(either, method, path):
    # Allowed or not, the middleware answers it: 200, empty.
    reply = requests.request(method, either.base + path,
                             headers={"Origin": "https://elsewhere.example",
                                      "Access-Control-Request-Method": "POST"})
    assert reply.status_code == 200
    assert reply.content == b""
    assert_cors(reply, present=either.allows_any)


@pytest.mark.parametrize("method,path", [
    ("GET", "/no/such/path"),
    ("GET", "/api/login"),   # a known path with the wrong method is not 405
    ("HEAD", "/success"),    # no HEAD routes outside /static
    ("GET", "/Success"),     # letter case counts
    ("DELETE", "/"),
])
def test_unmatched_requests_take_the_404_road(either, method, path):
    reply = requests.request(method, either.base + path)
    assert reply.status_code == 404
    assert reply.headers["Content-Type"] == "text/plain"
    if method != "HEAD":
        assert reply.text == "404 page not found"
    assert_cors(reply, present=either.allows_any)


@pytest.mark.parametrize("path", ["/success/../success", "//success", "/./success"])
def test_paths_are_not_cleaned(service, path):
    reply = service.raw(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    assert reply.startswith(b"HTTP/1.1 404 "), reply
    assert reply.endswith(b"404 page not found")


@pytest.mark.parametrize("path,location", [
    ("/success/", "/success"),
    ("/account/", "/account"),
    ("/success/?a=1&b=%20", "/success?a=1&b=%20"),
    ("/static", "/static/"),
])
def test_trailing_slash_redirects_skip_the_middlewares(wildcard, path, location):
    reply = requests.get(wildcard.base + path, allow_redirects=False)
    assert reply.status_code == 301
    assert reply.headers["Location"] == location
    assert_cors(reply, present=False)


def test_percent_encoded_path_matches_its_decoded_route(service):
    reply = requests.get(service.base + "/%73uccess")
    assert reply.status_code == 200
    assert reply.text == "<p>page success.html</p>"


@pytest.mark.parametrize("cookie,page", [
    (None, "login.html"),
    ("true", "dashboard.html"),
    ("True", "login.html"),
    ("1", "login.html"),
    ("%74rue", "dashboard.html"),     # percent-decoded as in a query string
    ("tr%ue", "login.html"),          # does not decode: counts as empty
    ("true+", "login.html"),          # "+" is a space
])
def test_account_page_follows_the_loggedin_cookie(service, cookie, page):
    headers = {"Cookie": f"loggedin={cookie}"} if cookie is not None else {}
    reply = requests.get(service.base + "/account", headers=headers)
    assert reply.status_code == 200
    assert reply.text == f"<p>page {page}</p>"


def test_account_page_reads_the_first_loggedin_cookie(service):
    reply = requests.get(service.base + "/account",
                         headers={"Cookie": "other=1; loggedin=true; loggedin=false"})
    assert reply.text == "<p>page dashboard.html</p>"
    reply = requests.get(service.base + "/account",
                         headers={"Cookie": "loggedin=false; loggedin=true"})
    assert reply.text == "<p>page login.html</p>"
    assert "Set-Cookie" not in reply.headers


def test_a_missing_template_renders_an_empty_page(launch):
    templates = quillon.default_templates()
    del templates["taken.html"]
    service = launch(templates=templates)
    reply = requests.get(service.base + "/taken")
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
    assert reply.content == b""


def test_a_template_that_fails_while_rendering_keeps_what_it_produced(launch):
    templates = quillon.default_templates()
    templates["taken.html"] = 'before {{template "nowhere"}} after'
    service = launch(templates=templates)
    reply = requests.get(service.base + "/taken")
    assert reply.status_code == 200
    assert reply.text == "before "


def test_templates_share_definitions_across_files(launch):
    templates = quillon.default_templates()
    templates["_layout.html"] = '{{define "header"}}<h1>Quillon</h1>{{end}}'
    templates["index.html"] = '{{template "header" .}}<p>home</p>'
    service = launch(templates=templates)
    assert requests.get(service.base + "/").text == "<h1>Quillon</h1><p>home</p>"


class TestStatic:
    def test_file_with_type_and_no_middleware(self, wildcard):
        reply = requests.get(wildcard.base + "/static/style.css")
        assert reply.status_code == 200
        assert reply.text == "body{}"
        assert reply.headers["Content-Type"].startswith("text/css")
        assert "Last-Modified" in reply.headers
        assert_cors(reply, present=False)

    def test_head_sends_headers_only(self, service):
        reply = requests.head(service.base + "/static/style.css")
        assert reply.status_code == 200
        assert reply.headers["Content-Length"] == "6"
        assert reply.content == b""

    @pytest.mark.parametrize("path", [
        "/static/missing.css",
        "/static/empty/",          # a directory without index.html
        "/static/../config.json",  # cannot leave the directory
        "/static/%2e%2e/config.json",
        "/static/..%2fconfig.json",
    ])
    def test_not_found_is_empty_and_without_cors(self, wildcard, path):
        # requests would clean the dot segments itself; send the path as it stands.
        reply = wildcard.raw(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        head, _, body = reply.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 404 "), reply
        assert body == b""
        assert b"Access-Control" not in head

    def test_directory_redirects_then_serves_its_index(self, service):
        reply = requests.get(service.base + "/static/sub?x=1", allow_redirects=False)
        assert reply.status_code == 301
        assert reply.headers["Location"] == "/static/sub/?x=1"
        reply = requests.get(service.base + "/static/sub/")
        assert reply.status_code == 200
        assert reply.text == "<p>sub</p>"

    def test_post_under_static_takes_the_404_road(self, either):
        reply = requests.post(either.base + "/static/style.css")
        assert reply.status_code == 404
        assert reply.text == "404 page not found"
        assert_cors(reply, present=either.allows_any)
