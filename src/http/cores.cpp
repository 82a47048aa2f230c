#include "http/cores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

#include "text/whole_file.h"

namespace http {
namespace {

// The next word of text up to a space, tab or line end; text keeps what follows.
std::string_view nextWord(std::string_view& text) {
  const auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size() && !isSeparator(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// A positive decimal number that is the whole of word.
std::optional<std::uint64_t> positive(std::string_view word) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || value == 0) return std::nullopt;
  return value;
}

// "200000 100000" (cgroup v2's cpu.max, or v1's two files joined); "max" or "-1" in place of
// the quota is none. Anything after the two numbers makes it none too.
std::optional<CpuQuota> quotaOf(std::string_view text) {
  auto quota = positive(nextWord(text));
  auto period = positive(nextWord(text));
  if (!quota || !period || !nextWord(text).empty()) return std::nullopt;
  return CpuQuota{*quota, *period};
}

// Whether word is one of the comma-separated items of list.
bool listHolds(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    size_t comma = std::min(list.find(','), list.size());
    if (list.substr(0, comma) == word) return true;
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return false;
}

// One cgroup hierarchy: where it is mounted, which of its cgroups the mount shows as its
// root, and the process's cgroup in it.
struct Hierarchy {
  std::string_view mountPoint;
  std::string_view mountRoot;
  std::string_view cgroup;
};

// The mount of a hierarchy in /proc/self/mountinfo: "36 27 0:32 <root> <mount point>
// <options> [optional fields] - <type> <source> <super options>". cpuController: a cgroup v1
// mount whose super options hold "cpu"; else the cgroup2 mount.
std::optional<Hierarchy> mountOf(std::string_view mountInfo, bool cpuController) {
  while (!mountInfo.empty()) {
    size_t newline = std::min(mountInfo.find('\n'), mountInfo.size());
    std::string_view line = mountInfo.substr(0, newline);
    mountInfo.remove_prefix(std::min(newline + 1, mountInfo.size()));
    size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    std::string_view after = line.substr(separator + 3);
    std::string_view type = nextWord(after);
    nextWord(after);  // the source
    std::string_view superOptions = nextWord(after);
    if (cpuController ? type != "cgroup" || !listHolds(superOptions, "cpu") : type != "cgroup2") {
      continue;
    }
    std::string_view fields = line.substr(0, separator);
    for (int i = 0; i < 3; ++i) nextWord(fields);
    std::string_view root = nextWord(fields);
    std::string_view point = nextWord(fields);
    if (!point.empty()) return Hierarchy{point, root, {}};
  }
  return std::nullopt;
}

// The process's cgroup in /proc/self/cgroup ("<id>:<controllers>:<path>" per line): the one
// whose controllers hold "cpu" (cgroup v1), or the one of hierarchy 0 (cgroup v2).
std::optional<std::string_view> cgroupOf(std::string_view procCgroup, bool cpuController) {
  while (!procCgroup.empty()) {
    size_t newline = std::min(procCgroup.find('\n'), procCgroup.size());
    std::string_view line = procCgroup.substr(0, newline);
    procCgroup.remove_prefix(std::min(newline + 1, procCgroup.size()));
    size_t first = line.find(':');
    size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (cpuController ? listHolds(controllers, "cpu") : id == "0" && controllers.empty()) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// The hierarchy's directory of the process's cgroup and of each ancestor up to the mount.
void addDirectories(const Hierarchy& hierarchy, std::vector<std::string>& directories) {
  std::string_view path = hierarchy.cgroup;
  std::string_view root = hierarchy.mountRoot == "/" ? "" : hierarchy.mountRoot;
  // Below the mount's root, the rest of the path; else the mount is all this process sees of
  // its cgroups.
  const bool below =
      path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
  std::string relative = below ? std::string(path.substr(root.size())) : std::string();
  if (relative.find("/..") != std::string::npos) relative.clear();
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  for (;;) {
    directories.push_back(std::string(hierarchy.mountPoint) + relative);
    if (relative.empty()) return;
    relative.erase(relative.rfind('/'));
  }
}

unsigned affinityCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string readOrEmpty(const std::string& path) {
  return text::readWholeFile(path).value_or(std::string());
}

std::optional<CpuQuota> quotaOfThisProcess() {
  std::vector<CgroupCpuFiles> levels;
  for (const std::string& directory :
       quotaDirectories(readOrEmpty("/proc/self/cgroup"), readOrEmpty("/proc/self/mountinfo"))) {
    levels.push_back({readOrEmpty(directory + "/cpu.max"),
                      readOrEmpty(directory + "/cpu.cfs_quota_us"),
                      readOrEmpty(directory + "/cpu.cfs_period_us")});
  }
  return tightestQuota(levels);
}

// 1.5, 2, 0.25: at most two decimals, no trailing zeros.
std::string shortNumber(double value) {
  char buffer[32];
  int length = std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text(buffer, static_cast<size_t>(std::max(length, 0)));
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace

unsigned CpuQuota::cores() const {
  if (period == 0) return 1;
  std::uint64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(whole, 1, 1U << 20));
}

std::optional<CpuQuota> tightestQuota(std::span<const CgroupCpuFiles> levels) {
  std::optional<CpuQuota> tightest;
  for (const CgroupCpuFiles& level : levels) {
    for (auto quota : {quotaOf(level.cpuMax), quotaOf(level.cfsQuota + " " + level.cfsPeriod)}) {
      if (quota && (!tightest || quota->cpus() < tightest->cpus())) tightest = quota;
    }
  }
  return tightest;
}

std::vector<std::string> quotaDirectories(std::string_view procCgroup, std::string_view mountInfo) {
  std::vector<std::string> directories;
  for (bool cpuController : {false, true}) {
    auto mount = mountOf(mountInfo, cpuController);
    auto cgroup = cgroupOf(procCgroup, cpuController);
    if (!mount || !cgroup) continue;
    mount->cgroup = *cgroup;
    addDirectories(*mount, directories);
  }
  return directories;
}

Cores usableCores(unsigned setting) {
  Cores cores;
  cores.affinity = affinityCores();
  cores.quota = quotaOfThisProcess();
  if (setting > 0) {
    cores.count = setting;
    cores.source = CoreSource::kSetting;
  } else if (cores.quota && cores.quota->cores() < cores.affinity) {
    cores.count = cores.quota->cores();
    cores.source = CoreSource::kQuota;
  } else {
    cores.count = cores.affinity;
  }
  return cores;
}

std::string coresHeading(const Cores& cores) {
  const char* why = cores.source == CoreSource::kSetting ? "Config.threads"
                    : cores.source == CoreSource::kQuota ? "CPU quota"
                                                         : "CPU affinity";
  return "[INFO] Using " + std::to_string(cores.count) +
         (cores.count == 1 ? " core (" : " cores (") + why + ") at";
}

std::string coresDetail(const Cores& cores) {
  std::string detail = std::to_string(cores.affinity) + (cores.affinity == 1 ? " core" : " cores") +
                       " in the affinity mask, ";
  if (!cores.quota) return detail + "no CPU quota";
  return detail + "CPU quota " + shortNumber(cores.quota->cpus()) + " (" +
         std::to_string(cores.quota->quota) + "/" + std::to_string(cores.quota->period) + ")";
}

}  // namespace http
