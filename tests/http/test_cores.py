"""The threads are sized by the cores the service may use: its affinity mask or its CPU quota,
whichever are fewer, or Config.threads; the start-up line says which."""
import os
import re
import time
from collections import Counter
from pathlib import Path

import pytest

import cpu_quota

KINDS = ("quillon-io", "quillon-worker", "quillon-pages", "quillon-hash")  # one per core


def threads_by_name(pid):
    return Counter((task / "comm").read_text().strip()
                   for task in Path(f"/proc/{pid}/task").iterdir())


def cores_line(service):
    return next((line for line in service.stdout_lines() if " cores (" in line
                 or " core (" in line), None)


def assert_sized(service, count, why, detail):
    # Each thread takes its name as it starts (the accepting one once the others run), which a
    # loaded machine may delay past the moment the port listens.
    expected = {**{kind: count for kind in KINDS}, "quillon-accept": 1}
    deadline = time.monotonic() + 5
    while True:
        threads = threads_by_name(service.proc.pid)
        sized = {kind: threads[kind] for kind in expected}
        if sized == expected or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert sized == expected
    line = cores_line(service)
    assert re.fullmatch(rf"\[INFO\] Using {count} cores? \({re.escape(why)}\) at \d+: {detail}",
                        line or ""), service.stdout()


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two cores")
@pytest.mark.parametrize("setting, count, why", [
    (None, 2, "CPU affinity"),
    ("3", 3, "Config.threads"),  # more than the mask: the operator knows better
    ("0", 2, "CPU affinity"),    # 0 is the automatic count, as the empty text is
])
def test_the_affinity_mask_or_the_setting_sizes_the_threads(launch, setting, count, why):
    env = {"CONFIG.THREADS": setting} if setting is not None else None
    service = launch(cpus="0,1", env=env)
    assert_sized(service, count, why, r"2 cores in the affinity mask, no CPU quota")


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 3, reason="needs a mask wider than the quota")
def test_a_cpu_quota_sizes_the_threads(launch):
    """A container's CPU limit: 1.5 CPUs of quota with every core in the mask start two of
    each thread, as many as the quota keeps busy."""
    quota, why = cpu_quota.make(1.5)
    if quota is None:
        pytest.skip(f"no cgroup with a CPU quota here: {why}")
    started = []
    try:
        mask = len(os.sched_getaffinity(0))
        detail = rf"{mask} cores in the affinity mask, CPU quota 1\.5 \(150000/100000\)"
        started.append(launch(prefix=quota.prefix()))
        assert_sized(started[-1], 2, "CPU quota", detail)
        started.append(launch(prefix=quota.prefix(), env={"CONFIG.THREADS": "4"}))
        assert_sized(started[-1], 4, "Config.threads", detail)
    finally:
        for service in started:
            service.stop()
        quota.remove()
