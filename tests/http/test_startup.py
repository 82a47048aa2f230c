"""Start-up: the configuration file and environment, the start-up lines, exit statuses."""
import json
import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest
import requests

import quillon

GREETING = "[INFO] Welcome to Quillon! Today we are running on IP {host} on port {port}."
WARNING = "[WARNING] Secret key not set. Please set the secret key to a non-default value."

# Each format's natural way of writing the four keys; the port is a bare number where the
# format has numbers.
CONFIG_FORMATS = {
    "json": '{{"Config": {{"secretkey": "{secret}", "port": {port}, "host": "127.0.0.1", '
            '"dblocation": "credentials.db"}}}}',
    "toml": '[Config]\nsecretkey = "{secret}"\nport = {port}\nhost = "127.0.0.1"\n'
            'dblocation = "credentials.db"\n',
    "yaml": "Config:\n  secretkey: {secret}\n  port: {port}\n  host: 127.0.0.1\n"
            "  dblocation: credentials.db\n",
    "yml": "config:\n  secretKey: {secret}\n  PORT: {port}\n  host: 127.0.0.1\n",
    "properties": "Config.secretkey={secret}\nConfig.port={port}\nConfig.host=127.0.0.1\n",
    "props": "# comment\nConfig.secretkey = {secret}\nConfig.port : {port}\nConfig.host 127.0.0.1\n",
    "prop": "Config.secretkey={secret}\nConfig.port={port}\nConfig.host=127.0.0.1\n",
    "hcl": 'Config {{\n  secretkey = "{secret}"\n  port = {port}\n  host = "127.0.0.1"\n}}\n',
    "tfvars": 'Config = {{\n  secretkey = "{secret}"\n  port = {port}\n  host = "127.0.0.1"\n}}\n',
    "dotenv": "Config.secretkey={secret}\nConfig.port={port}\nConfig.host=127.0.0.1\n",
    "env": "export Config.secretkey='{secret}'\nConfig.port=\"{port}\"\nConfig.host=127.0.0.1\n",
    "ini": "[Config]\nsecretkey = {secret}\nport = {port}\nhost = 127.0.0.1\n",
}


def start_lines(service):
    return [line for line in service.stdout_lines() if line.startswith("[INFO]")]


@pytest.mark.parametrize("ext", list(CONFIG_FORMATS))
def test_every_format_configures_the_service(launch, ext):
    port = quillon.free_port()
    text = CONFIG_FORMATS[ext].format(secret="placeholderkey", port=port)
    service = launch(config_text=text, config_name=f"config.{ext}", port=port)
    assert requests.get(service.base + "/").status_code == 200
    lines = service.stdout_lines()
    # The placeholder key was read: the warning comes first, then the two start-up lines.
    assert lines[0] == WARNING
    assert re.fullmatch(r"\[INFO\] Server started at \d+", lines[1])
    assert lines[2] == GREETING.format(host="127.0.0.1", port=port)


def test_json_is_read_before_yaml(launch):
    port = quillon.free_port()
    service = launch(port=port, config_text=quillon.json_config(port), start=False)
    # A YAML file beside it names another port; it is never read.
    (service.workdir / "config.yaml").write_text("Config:\n  port: 1\n  host: 127.0.0.1\n")
    service.start()
    assert GREETING.format(host="127.0.0.1", port=port) in service.stdout_lines()


def test_a_directory_named_like_the_config_is_skipped(launch):
    port = quillon.free_port()
    service = launch(config_name=None, port=port, start=False)
    (service.workdir / "config.json").mkdir()
    (service.workdir / "config.toml").write_text(
        f'[config]\nport = {port}\nhost = "127.0.0.1"\nsecretkey = "s"\n')
    service.start()
    assert requests.get(service.base + "/").status_code == 200


def test_no_config_file_exits_1_with_the_not_found_line(launch):
    service = launch(config_name="config", config_text="Config.port=1\n", wait=False)
    assert service.wait_exit() == 1
    workdir = str(service.workdir.resolve())
    assert re.fullmatch(
        r'\[FATAL\] Error in config file at \d+: Config File "config" Not Found in "\['
        + re.escape(workdir) + r'\]"\n', service.stdout())
    assert service.stderr() == ""


@pytest.mark.parametrize("ext,text", [
    ("json", '{"Config": {"port": '),
    ("toml", "[Config\nport = 1\n"),
    ("yaml", "Config:\n  port: [1,\n"),
    ("ini", "[Config\nport = 1\n"),
    ("hcl", "Config {\n port = \n"),
    ("dotenv", "Config.port=1\nthis line has no equals\n"),
])
def test_unparsable_config_exits_1(launch, ext, text):
    service = launch(config_name=f"config.{ext}", config_text=text, wait=False)
    assert service.wait_exit() == 1
    lines = service.stdout_lines()
    assert len(lines) == 1
    assert re.fullmatch(r"\[FATAL\] Error in config file at \d+: While parsing config: .+", lines[0])


def test_environment_overrides_the_file(launch):
    port = quillon.free_port()
    service = launch(config_text=quillon.json_config(1), port=port,
                     env={"CONFIG.PORT": str(port), "CONFIG.HOST": ""})
    assert requests.get(service.base + "/").status_code == 200
    # The empty CONFIG.HOST counts as unset: the file's host is used.
    assert GREETING.format(host="127.0.0.1", port=port) in service.stdout_lines()


def test_config_variable_hides_the_section(launch):
    port = quillon.free_port()
    service = launch(config_text=quillon.json_config(port, secret="placeholderkey"), port=port,
                     env={"CONFIG": "x", "CONFIG.PORT": str(port), "CONFIG.HOST": "127.0.0.1",
                          "CONFIG.SECRETKEY": "a secret key of thirty-two bytes"})
    assert requests.get(service.base + "/").status_code == 200
    # The file's placeholder key is hidden, so no warning.
    assert WARNING not in service.stdout_lines()


@pytest.mark.parametrize("where", ["file", "environment"])
def test_a_bad_port_stops_the_start_naming_where_it_was_set(launch, where):
    port = quillon.free_port()
    # A port that is not a number is refused before the service tries to listen.
    file_port = '"http"' if where == "file" else "8080"
    text = (f"# Quillon\n[Config]\nport = {file_port}\n"
            'secretkey = "a secret key of thirty-two bytes"\nhost = "127.0.0.1"\n')
    service = launch(config_name="config.toml", config_text=text, port=port, wait=False,
                     env={"CONFIG.PORT": "70000"} if where == "environment" else None)
    assert service.wait_exit() == 1
    origin = (f"{service.workdir.resolve() / 'config.toml'} line 3" if where == "file"
              else "environment variable CONFIG.PORT")
    value = "http" if where == "file" else "70000"
    assert re.fullmatch(r"\[FATAL\] Error in config file at \d+: "
                        + re.escape(f'Config.port = "{value}" ({origin}): not a whole number '
                                    'from 1 to 65535') + "\n", service.stdout())
    assert not listens_on_port(port)


def test_blanks_around_the_port_are_dropped(launch):
    port = quillon.free_port()
    service = launch(config_text=quillon.json_config(1), port=port,
                     env={"CONFIG.PORT": f" {port}\t"})
    assert requests.get(service.base + "/").status_code == 200
    assert GREETING.format(host="127.0.0.1", port=port) in service.stdout_lines()


@pytest.mark.parametrize("secret,warned", [
    ("placeholderkey", True),
    ("PlaceholderKey", False),
])
def test_placeholder_warning(launch, secret, warned):
    port = quillon.free_port()
    text = f'{{"CONFIG": {{"SecretKey": "{secret}", "Port": {port}, "HOST": "127.0.0.1"}}}}'
    service = launch(config_text=text, port=port)
    assert (WARNING in service.stdout_lines()) == warned


@pytest.mark.parametrize("text", [
    '{"Config": {"port": 1, "secretkey": ""}}',
    '{"Config": {"port": 1}}',
])
def test_an_empty_or_missing_secret_key_stops_the_start(launch, text):
    service = launch(config_text=text, wait=False)
    assert service.wait_exit() == 1
    assert re.fullmatch(r"\[FATAL\] Error in config file at \d+: \S+config\.json: "
                        r"Config\.secretkey: empty: .*head -c 32 /dev/urandom \| base64\)",
                        service.stdout_lines()[0])


def test_a_short_secret_key_is_warned_about(launch):
    port = quillon.free_port()
    service = launch(config_text=quillon.json_config(port, secret="short"), port=port)
    assert any(re.fullmatch(r"\[WARNING\] Secret key shorter than 32 bytes at \d+: "
                            r"write at least 32 random bytes\.", line)
               for line in service.stdout_lines()), service.stdout()
    assert requests.get(service.base + "/").status_code == 200


def test_empty_host_listens_everywhere_and_greets_with_two_spaces(launch):
    port = quillon.free_port()
    service = launch(config_text=quillon.json_config(port, host="", db=None), port=port)
    assert requests.get(service.base + "/").status_code == 200
    assert f"[INFO] Welcome to Quillon! Today we are running on IP  on port {port}." in \
        service.stdout_lines()
    assert any(re.fullmatch(r"\[INFO\] Config\.host is empty at \d+: listening on every "
                            r"address\.", line) for line in service.stdout_lines())


def test_port_in_use_prints_the_fatal_line_and_exits_3(launch):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        service = launch(config_text=quillon.json_config(port), port=port, wait=False)
        assert service.wait_exit() == 3
    lines = service.stdout_lines()
    assert len(lines) == 4
    assert re.fullmatch(r"\[INFO\] Server started at \d+", lines[0])
    assert re.fullmatch(r"\[INFO\] Using \d+ cores? \(CPU (affinity|quota)\) at \d+: .*", lines[2])
    assert re.fullmatch(r"\[FATAL\] Server failed to start at \d+ .*address already in use.*",
                        lines[3], re.IGNORECASE)


@pytest.mark.parametrize("host,port", [
    ("::1", "8080"),  # an IPv6 host needs its brackets
    ("no-such-host.invalid", "8080"),
])
def test_unusable_address_prints_the_fatal_line(launch, host, port):
    text = f'{{"Config": {{"port": "{port}", "host": "{host}", "secretkey": "s"}}}}'
    service = launch(config_text=text, wait=False)
    assert service.wait_exit() == 3
    assert re.fullmatch(r"\[FATAL\] Server failed to start at \d+ \S.*", service.stdout_lines()[-1])


def test_bracketed_ipv6_host_listens(launch):
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
    except OSError:
        pytest.skip("no IPv6 loopback on this machine")
    port = quillon.free_port()
    service = launch(config_text=f'{{"Config": {{"port": {port}, "host": "[::1]", '
                                 f'"secretkey": "s"}}}}', port=port,
                     wait=False)
    import time
    for _ in range(200):
        try:
            reply = requests.get(f"http://[::1]:{port}/")
            break
        except requests.ConnectionError:
            time.sleep(0.05)
    assert reply.status_code == 200


def test_missing_dblocation_starts_normally(launch):
    port = quillon.free_port()
    service = launch(config_text=quillon.json_config(port, db=None), port=port)
    assert requests.get(service.base + "/").status_code == 200


@pytest.mark.parametrize("templates,named", [
    ({}, "templates/*"),                      # empty directory
    (False, "templates/*"),                   # no directory at all
    ({"index.html": "{{if .x}}unclosed"}, "index.html"),
])
def test_unloadable_templates_exit_2(launch, templates, named):
    service = launch(templates=templates, wait=False,
                     config_text=quillon.json_config(1, secret="placeholderkey"))
    assert service.wait_exit() == 2
    assert named in service.stderr()
    # The warning may come first; no start-up line does.
    assert service.stdout_lines() == [WARNING]


def test_a_subdirectory_in_templates_exits_2(launch):
    service = launch(start=False, config_text=quillon.json_config(1))
    (service.workdir / "templates" / "partials").mkdir()
    service.start(wait=False)
    assert service.wait_exit() == 2
    assert "partials" in service.stderr()


# --- Settings nobody reads ------------------------------------------------------------------

@pytest.mark.parametrize("name, text, env, problem", [
    ("config.json", '{"Confg": {"port": "8080", "secretkey": "k"}}', {},
     r"config\.json: no Config section"),
    ("config.yaml", "Config:\nport: 8080\nsecretkey: k\n", {}, r"config\.yaml: no Config section"),
    ("config.properties", "Config_port=8080\n", {}, r"config\.properties: no Config section"),
    ("config.json", '{"Config": {"port": "8080", "dblocaton": "x.db"}}', {},
     r"config\.json line 1: Config\.dblocaton: unknown setting; did you mean "
     r"Config\.dblocation\?"),
    ("config.json", '{"Config": {"port": "8080", "state_store": "redis://r"}}', {},
     r"Config\.state_store: unknown setting; did you mean Config\.statestore\?"),
    ("config.json", '{"Config": {"port": "8080", "flavour": "x"}}', {},
     r"Config\.flavour: unknown setting$"),
    ("config.properties", "Config.port=8080\nConfig.signuprte=1/60\n", {},
     r"config\.properties line 2: Config\.signuprte: unknown setting; did you mean "
     r"Config\.signuprate\?"),
    ("config.yaml", "Config:\n  port: 8080\n\n  dblocaton: x.db\n", {},
     r"config\.yaml line 4: Config\.dblocaton: unknown setting"),
    ("config.toml", '[Config]\nport = "8080"\nreservednames = ["ops", "root"]\n', {},
     r"config\.toml line 3: Config\.reservednames: a list or table where a text is expected"),
    ("config.json", '{"Config": {"port": "8080"}}', {"CONFIG.SIGNUPRTE": "1/60"},
     r"environment variable CONFIG\.SIGNUPRTE: unknown setting; did you mean "
     r"CONFIG\.SIGNUPRATE\?"),
    ("config.json", '{"Config": {"port": "8080"}}', {"CONFIG_PORT": "9090"},
     r"environment variable CONFIG_PORT: not a setting; did you mean CONFIG\.PORT\?"),
])
def test_a_setting_nobody_reads_stops_the_start(launch, name, text, env, problem):
    service = launch(config_text=text, config_name=name, env=env, wait=False)
    assert service.wait_exit() == 1
    lines = service.stdout_lines()
    assert lines, service.stderr()
    assert all(line.startswith("[FATAL] Error in config file at ") for line in lines), lines
    assert any(re.search(problem, line) for line in lines), lines


def test_an_unrelated_config_variable_is_left_alone(launch):
    # CONFIG_SITE is autoconf's, and nothing like a setting.
    service = launch(env={"CONFIG_SITE": "/etc/config.site"})
    assert requests.get(service.base + "/").status_code == 200


# --- The command line ---------------------------------------------------------------------

def run_binary(service, *args):
    import os
    import subprocess
    env = {k: v for k, v in os.environ.items() if not k.startswith("CONFIG")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return subprocess.run([quillon.BINARY, *args], cwd=service.workdir, env=env,
                          capture_output=True, text=True, timeout=30)


def test_help_and_version_answer_and_start_nothing(launch):
    service = launch(start=False)
    helped = run_binary(service, "--help")
    assert helped.returncode == 0 and helped.stdout.startswith("usage: quillon")
    version = run_binary(service, "--version")
    assert version.returncode == 0
    assert re.fullmatch(r"quillon \d+\.\d+\.\d+ \(\S.*\)\n", version.stdout), version.stdout
    assert not listens_on_port(service.port)


def listens_on_port(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


@pytest.mark.parametrize("broken, status, says", [
    (None, 0, r"^configuration ok$"),
    ("key", 1, r"Config\.dblocaton: unknown setting; did you mean Config\.dblocation\?"),
    ("template", 1, r"index\.html"),
])
def test_check_config_reads_what_start_up_reads_and_starts_nothing(launch, broken, status, says):
    service = launch(start=False)
    if broken == "key":
        text = json.loads((service.workdir / "config.json").read_text())
        text["Config"]["dblocaton"] = "x.db"
        (service.workdir / "config.json").write_text(json.dumps(text))
    elif broken == "template":
        (service.workdir / "templates" / "index.html").write_text("{{if}}")
    checked = run_binary(service, "--check-config")
    assert checked.returncode == status, checked.stdout + checked.stderr
    assert re.search(says, checked.stdout + checked.stderr, re.M), checked.stdout + checked.stderr
    assert "Server started" not in checked.stdout
    assert not listens_on_port(service.port)


def test_the_demo_starts_with_every_setting_it_lists(tmp_path):
    """make run's own directory: a config that lists every setting must start as it is."""
    port = quillon.free_port()
    root = Path(__file__).resolve().parents[2]
    demo = subprocess.Popen([str(root / "scripts/demo-run"), quillon.BINARY], cwd=root,
                            env={**os.environ, "DEMO_DIR": str(tmp_path / "demo"),
                                 "DEMO_PORT": str(port)},
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + 15
        while demo.poll() is None and time.monotonic() < deadline:
            try:
                reply = requests.get(f"http://127.0.0.1:{port}/", timeout=1)
                break
            except requests.ConnectionError:
                time.sleep(0.05)
        assert demo.poll() is None, demo.stdout.read()
        assert reply.status_code == 200
        assert "dbpoolsize" in (tmp_path / "demo/config.json").read_text()
    finally:
        demo.send_signal(signal.SIGTERM)
        demo.wait(timeout=20)
