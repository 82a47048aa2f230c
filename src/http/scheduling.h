// How the server's threads share the cores: pages ahead of hashing, where that is safe.
//
// Workers (hashing, captchas, database work) can run in the kernel's idle class, so that a
// page's I/O thread takes a core from a worker at once and pages stay fast while log-ins keep
// every core busy. An idle-class thread yields to every other thread of its scheduling group,
// though, not only to this service's own: in a group shared with other busy processes, hashing
// would wait for them as long as they run. So the workers take the idle class only when this
// process has its scheduling group to itself: a control group of its own (a systemd service, a
// container), or, in the root group, a session of its own while the kernel groups by session
// (autogroup). Otherwise they keep the normal class, as before.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// What the kernel tells about the process, as text: its control groups ("/proc/self/cgroup"),
// and a reader for any other file, which gives nullopt for a file that cannot be read.
struct SchedulingFacts {
  std::string cgroups;
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  bool sessionLeader = false;
  long pid = 0;
};

// Whether the process with these facts shares CPU time with no other process at the same
// level: a control group that holds it alone, or the root group with autogroup on and the
// process leading its own session. Unknown or unreadable is "no".
bool ownsSchedulingGroup(const SchedulingFacts& facts);

// The facts of the calling process, from /proc and /sys.
SchedulingFacts currentSchedulingFacts();

// Puts the calling thread in the idle class (workers, when the process owns its group).
void yieldToOtherThreads();

// Asks for the shortest time slice for the calling thread (I/O threads): on kernels with the
// EEVDF scheduler (6.12 and later) a waking thread with a shorter slice preempts one with a
// longer slice at once. Older kernels ignore it.
void preferShortSlices();

}  // namespace http
