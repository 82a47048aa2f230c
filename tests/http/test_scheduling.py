"""Pages first: hashes run on idle-class threads that give a page's thread the core at once,
and a hash that those threads cannot run, because another process keeps the core busy, is
computed at normal priority instead of waiting behind it."""
import json
import os
import subprocess
import sys
from pathlib import Path

import requests

import quillon


def classes_by_thread_name(pid):
    classes = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        name = (task / "comm").read_text().strip()
        classes.setdefault(name, []).append(os.sched_getscheduler(int(task.name)))
    return classes


def test_only_hashing_runs_in_the_idle_class(launch):
    cores = "0,1" if len(os.sched_getaffinity(0)) > 1 else "0"
    service = launch(cpus=cores)
    classes = classes_by_thread_name(service.proc.pid)
    count = len(cores.split(","))
    assert classes["quillon-hash"] == [os.SCHED_IDLE] * count
    # Database work never runs in the idle class: a starved thread would hold its locks.
    assert classes["quillon-worker"] == [os.SCHED_OTHER] * count
    assert classes["quillon-pages"] == [os.SCHED_OTHER] * count
    assert classes["quillon-io"] == [os.SCHED_OTHER] * count
    assert classes["quillon-accept"] == [os.SCHED_OTHER]


def test_hashing_goes_on_while_a_busy_process_fills_the_core(launch):
    """A CPU-bound process of normal priority on the service's only core: the idle-class hash
    threads get next to nothing of it, so each hash must move to its caller."""
    core = str(max(os.sched_getaffinity(0)))
    busy = subprocess.Popen(["taskset", "-c", core, sys.executable, "-c", "while True: pass"])
    try:
        service = launch(cpus=core)
        # About 0.2 s of a core each; at an idle-class share of a busy core, about a minute.
        stored = "bcrypt:" + quillon.bcrypt_hash("secret", cost=12)
        quillon.add_user(service.db_path, "ann", stored)

        def post(path, body):
            return requests.post(service.base + path, data=json.dumps(body), timeout=15)

        assert post("/api/login", {"username": "ann", "password": "wrong"}).status_code == 403
        assert post("/api/login", {"username": "ann", "password": "secret"}).status_code == 200
        # A new hash (cost 10) as well as checks of stored ones.
        changed = post("/api/changepass", {"username": "ann", "password": stored,
                                           "newpass": "hunter2"})
        assert changed.status_code == 200
        assert quillon.bcrypt_matches("hunter2", quillon.stored_value(service.db_path, "ann"))
        assert requests.get(service.base + "/", timeout=15).status_code == 200
    finally:
        busy.kill()
        busy.wait()
