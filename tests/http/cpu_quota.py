"""A cgroup of its own with a CPU quota, to start a process under it as a container's CPU limit
would: cgroup v2's cpu.max where the unified hierarchy has the cpu controller, else cgroup v1's
cpu.cfs_quota_us. It needs root and a cgroup file system it may write; make() says why not
where the machine does not allow it.

    quota, why = cpu_quota.make(2)
    if quota is None: skip(why)
    subprocess.Popen(quota.prefix() + argv) ... ; then, once the process has ended, quota.remove()
"""
import itertools
import os
import subprocess
import sys
import time
from pathlib import Path

_names = itertools.count()

_MOVE_IN_AND_EXEC = ("import os, sys\n"
                     "with open(sys.argv[1], 'w') as procs: procs.write(str(os.getpid()))\n"
                     "os.execvp(sys.argv[2], sys.argv[2:])\n")


def _mounts():
    """(type, mount point, super options) of each cgroup mount in /proc/self/mountinfo."""
    mounts = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        head, _, tail = line.partition(" - ")
        fields, after = head.split(), tail.split()
        if len(fields) >= 5 and len(after) >= 3 and after[0] in ("cgroup", "cgroup2"):
            mounts.append((after[0], fields[4], after[2].split(",")))
    return mounts


class CpuQuota:
    def __init__(self, directory: Path, version: int, cpus: float):
        self.directory = directory
        self.version = version
        self.cpus = cpus

    def prefix(self):
        """The words that start a command inside this cgroup: a small program moves itself in,
        then becomes the command. (Not a shell: dash drops the CONFIG.<KEY> variables, whose
        names have a dot.)"""
        return [sys.executable, "-c", _MOVE_IN_AND_EXEC, str(self.directory / "cgroup.procs")]

    def remove(self):
        """Removes the cgroup once its processes have ended (a moment after their exit)."""
        for _ in range(100):
            try:
                self.directory.rmdir()
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.05)
        self.directory.rmdir()


def _make_v2(mount: Path, quota_us: int, period_us: int):
    if "cpu" not in (mount / "cgroup.controllers").read_text().split():
        return None, f"cgroup v2 at {mount} has no cpu controller"
    if "cpu" not in (mount / "cgroup.subtree_control").read_text().split():
        (mount / "cgroup.subtree_control").write_text("+cpu")
    return _child(mount, {"cpu.max": f"{quota_us} {period_us}"}), None


def _make_v1(mount: Path, quota_us: int, period_us: int):
    return _child(mount, {"cpu.cfs_period_us": str(period_us),
                          "cpu.cfs_quota_us": str(quota_us)}), None


def _child(mount: Path, files):
    """A new cgroup below mount with files written in order; none is left if a write fails."""
    directory = mount / f"quillon-quota-{os.getpid()}-{next(_names)}"
    directory.mkdir()
    try:
        for name, text in files.items():
            (directory / name).write_text(text)
    except OSError:
        directory.rmdir()
        raise
    return directory


def make(cpus, period_us=100000):
    """(CpuQuota, None) for a new cgroup allowed cpus CPUs, or (None, why not)."""
    quota_us = round(cpus * period_us)
    reasons = []
    mounts = _mounts()
    attempts = [(2, Path(point)) for kind, point, _ in mounts if kind == "cgroup2"]
    attempts += [(1, Path(point)) for kind, point, options in mounts
                 if kind == "cgroup" and "cpu" in options]
    for version, mount in attempts:
        try:
            make_one = _make_v2 if version == 2 else _make_v1
            directory, why = make_one(mount, quota_us, period_us)
        except OSError as error:
            directory, why = None, f"cgroup v{version} at {mount}: {error}"
        if directory is not None:
            quota = CpuQuota(directory, version, cpus)
            # Some machines let a cgroup be made but no process be moved into it.
            moved = subprocess.run(quota.prefix() + ["true"], capture_output=True, text=True)
            if moved.returncode == 0:
                return quota, None
            quota.remove()
            why = f"cgroup v{version} at {mount}: a process cannot join ({moved.stderr.strip()})"
        reasons.append(why)
    return None, "; ".join(reasons) or "no cgroup file system is mounted"
