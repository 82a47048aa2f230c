#include "http/scheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace http {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool hasWord(std::string_view text, std::string_view word) {
  std::istringstream words{std::string(text)};
  for (std::string each; words >> each;) {
    if (each == word) return true;
  }
  return false;
}

// Whether the group's cgroup.procs lists this process and no other.
bool holdsOnly(const SchedulingFacts& facts, const std::string& groupDirectory) {
  auto procs = facts.readFile(groupDirectory + "/cgroup.procs");
  if (!procs) return false;
  std::istringstream pids(*procs);
  bool found = false;
  for (long pid = 0; pids >> pid;) {
    if (pid != facts.pid) return false;
    found = true;
  }
  return found;
}

// In the root group, processes are grouped by session when autogroup is on.
bool ownsRootGroupShare(const SchedulingFacts& facts) {
  auto autogroup = facts.readFile("/proc/sys/kernel/sched_autogroup_enabled");
  return autogroup && autogroup->starts_with('1') && facts.sessionLeader;
}

}  // namespace

bool ownsSchedulingGroup(const SchedulingFacts& facts) {
  std::string_view unifiedPath;
  for (std::string_view line : split(facts.cgroups, '\n')) {
    auto fields = split(line, ':');
    if (fields.size() < 3) continue;
    // "hierarchy:controllers:path"; the path may itself hold colons.
    std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
    if (fields[1].empty()) {
      if (fields[0] == "0") unifiedPath = path;
      continue;
    }
    for (std::string_view controller : split(fields[1], ',')) {
      if (controller != "cpu") continue;
      // The legacy hierarchy that holds the cpu controller decides.
      if (path == "/") return ownsRootGroupShare(facts);
      return holdsOnly(facts, "/sys/fs/cgroup/cpu" + std::string(path));
    }
  }
  if (unifiedPath.empty() || unifiedPath == "/") return ownsRootGroupShare(facts);

  // A unified-hierarchy group is a scheduling group of its own when the cpu controller is on
  // for it. When it is only on for an ancestor, that ancestor's group holds every process
  // beneath it, so the share is not this process's alone.
  std::string directory = "/sys/fs/cgroup" + std::string(unifiedPath);
  auto controllers = facts.readFile(directory + "/cgroup.controllers");
  if (!controllers) return false;
  if (hasWord(*controllers, "cpu")) return holdsOnly(facts, directory);
  for (std::string_view above = unifiedPath; above.rfind('/') > 0;) {
    above = above.substr(0, above.rfind('/'));
    auto upper = facts.readFile("/sys/fs/cgroup" + std::string(above) + "/cgroup.controllers");
    if (!upper || hasWord(*upper, "cpu")) return false;
  }
  return ownsRootGroupShare(facts);
}

SchedulingFacts currentSchedulingFacts() {
  SchedulingFacts facts;
  facts.readFile = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
  };
  facts.cgroups = facts.readFile("/proc/self/cgroup").value_or("");
  facts.pid = getpid();
  facts.sessionLeader = getsid(0) == getpid();
  return facts;
}

void yieldToOtherThreads() {
  sched_param none{};
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
}

void preferShortSlices() {
  // The kernel's struct sched_attr in its first published layout: glibc has no wrapper, and the
  // kernel's header clashes with <sched.h>.
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  static_assert(sizeof attr == 48);
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.runtime = 100'000;  // ns: the least the kernel grants
  (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace http
