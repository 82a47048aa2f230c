"""Pages first: the workers yield their cores to the page threads only where that cannot leave
hashing waiting behind other processes, that is when the service has its scheduling group to
itself (here: the root control group, grouped by session)."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
import requests

import quillon

SHARED_NOTICE = ("[INFO] Workers share the cores evenly with pages: this process shares its "
                 "scheduling group.")


def grouped_by_session():
    """Whether this machine gives a new session a scheduling group of its own: autogroup on, and
    the tests in the root cpu control group."""
    try:
        autogroup = Path("/proc/sys/kernel/sched_autogroup_enabled").read_text().strip()
    except OSError:
        return False
    cgroups = Path("/proc/self/cgroup").read_text().splitlines()
    legacy_cpu = [line.split(":", 2)[2] for line in cgroups
                  if "cpu" in line.split(":", 2)[1].split(",")]
    unified = [line.split(":", 2)[2] for line in cgroups if line.startswith("0::")]
    path = legacy_cpu[0] if legacy_cpu else (unified[0] if unified else "/")
    return autogroup == "1" and path == "/"


needs_session_groups = pytest.mark.skipif(
    not grouped_by_session(), reason="this machine does not group scheduling by session")


def classes_by_thread_name(pid):
    classes = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        name = (task / "comm").read_text().strip()
        classes.setdefault(name, set()).add(os.sched_getscheduler(int(task.name)))
    return classes


@needs_session_groups
@pytest.mark.parametrize("own_session, worker_class", [(True, os.SCHED_IDLE),
                                                       (False, os.SCHED_OTHER)])
def test_workers_yield_only_in_a_group_of_their_own(launch, own_session, worker_class):
    service = launch(own_session=own_session)
    classes = classes_by_thread_name(service.proc.pid)
    assert classes["quillon-worker"] == {worker_class}
    assert classes["quillon-io"] == {os.SCHED_OTHER}
    assert classes["quillon-accept"] == {os.SCHED_OTHER}
    assert (SHARED_NOTICE in service.stdout()) == (not own_session)
    # Either way the workers serve.
    assert requests.get(service.base + "/signup", timeout=30).status_code == 200


@needs_session_groups
@pytest.mark.parametrize("own_session", [True, False], ids=["own session", "shared session"])
def test_log_ins_go_on_while_a_busy_process_fills_the_core(launch, own_session):
    """A CPU-bound process in the tests' session on the service's only core: idle-class workers
    in that session would never run; in a session of their own they get the session's share."""
    core = str(max(os.sched_getaffinity(0)))
    busy = subprocess.Popen(["taskset", "-c", core, sys.executable, "-c", "while True: pass"])
    try:
        service = launch(own_session=own_session, cpus=core)
        quillon.add_user(service.db_path, "ann",
                         "bcrypt:" + quillon.bcrypt_hash("secret", cost=12))
        # A hash takes about 0.2 s of a core; at an idle-class share of it, about a minute.
        for _ in range(2):
            reply = requests.post(service.base + "/api/login", timeout=15,
                                  data=json.dumps({"username": "ann", "password": "secret"}))
            assert reply.status_code == 200
        assert requests.get(service.base + "/", timeout=30).status_code == 200
    finally:
        busy.kill()
        busy.wait()
