"""YAML configuration files the service must refuse, and the numbers it must read as values."""
import re

import requests

import quillon


def test_unclosed_quote_is_a_parse_error(launch):
    # The quote never closes: the secret key must not swallow the host line after it.
    text = 'Config:\n  port: 24999\n  secretkey: "s3cr3t\n  host: 127.0.0.1\n'
    service = launch(config_name="config.yaml", config_text=text, wait=False)
    assert service.wait_exit() == 1
    assert re.fullmatch(
        r"\[FATAL\] Error in config file at \d+: While parsing config: line 5, column 1: "
        r"found unexpected end of stream, while scanning a quoted scalar at line 3, column 14\n",
        service.stdout())


def test_hex_port_is_read_as_its_value(launch):
    port = quillon.free_port()
    service = launch(config_name="config.yml", port=port,
                     config_text=f"Config:\n  port: {port:#x}\n  host: 127.0.0.1\n  secretkey: s\n")
    assert requests.get(service.base + "/").status_code == 200
    assert f"[INFO] Welcome to Quillon! Today we are running on IP 127.0.0.1 on port {port}." \
        in service.stdout_lines()
