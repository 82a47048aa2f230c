"""Lighthouse's accessibility audit scores every default page 100, logged out and logged in,
in Chromium (the mobile view Lighthouse emulates by default)."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ROOT, chromium_path

TOOLS = Path(os.environ.get("QUILLON_LIGHTHOUSE", ROOT / "build" / "test-tools" / "lighthouse"))

PUBLIC_PAGES = ["/", "/signup", "/account", "/success", "/held", "/account/logout", "/usererror",
                "/accounterror", "/badcaptcha", "/signuperror", "/loginerror", "/invalidtoken",
                "/invaliduser", "/badpassword", "/baduser", "/taken"]
ACCOUNT_PAGES = ["/account", "/account/changepass", "/account/deleteacct"]


def test_every_page_scores_100_in_accessibility(site):
    if not (TOOLS / "node_modules" / "lighthouse").is_dir():
        pytest.fail(f"Lighthouse is missing at {TOOLS}: run scripts/install-deps test")
    shutil.copy(Path(__file__).with_name("audit.mjs"), TOOLS / "audit.mjs")
    paths = PUBLIC_PAGES + ["+" + path for path in ACCOUNT_PAGES]
    ran = subprocess.run(["node", str(TOOLS / "audit.mjs"), chromium_path(), site.base, "ann",
                          *paths], capture_output=True, text=True, timeout=600)
    assert ran.returncode == 0, ran.stderr
    results = json.loads(ran.stdout)
    assert sorted(results) == sorted(paths)
    # The account pages were seen logged in: none sent the browser back to the log-in form.
    for path in ACCOUNT_PAGES[1:]:
        assert results["+" + path]["finalUrl"].endswith(path), results["+" + path]
    below = {path: r for path, r in results.items() if r["error"] or r["score"] != 1}
    assert not below, json.dumps(below, indent=1)
