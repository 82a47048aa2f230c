// The cores this process may use, so that a confined service starts no more threads than it
// can keep busy: one I/O thread, one worker, one page worker and one hash thread for each.
//
// Two things confine it: the affinity mask (taskset, systemd's CPUAffinity=) and a CPU quota
// on its cgroup or an ancestor (docker run --cpus, a Kubernetes CPU limit, systemd's
// CPUQuota=). The fewer cores of the two count; a quota of 1.5 CPUs counts as 2 cores. Threads
// started for every core of the mask under a quota of fewer would share the quota, each
// getting a small part of a core.
//
// Pure functions apart from usableCores, which reads /proc and the cgroup files; all are safe
// for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// A CPU quota: quota microseconds of CPU time in every period microseconds, over all cores.
struct CpuQuota {
  std::uint64_t quota = 0;
  std::uint64_t period = 0;

  double cpus() const { return static_cast<double>(quota) / static_cast<double>(period); }
  // The cores it keeps busy: cpus() rounded up, at least 1.
  unsigned cores() const;
};

// The CPU quota files of one cgroup as read, each empty when missing: cgroup v2's cpu.max
// ("200000 100000", or "max 100000" for none), cgroup v1's cpu.cfs_quota_us ("200000", or
// "-1" for none) and cpu.cfs_period_us ("100000").
struct CgroupCpuFiles {
  std::string cpuMax;
  std::string cfsQuota;
  std::string cfsPeriod;
};

// The tightest quota that levels set (a cgroup and its ancestors, each limiting everything
// below it); nullopt when none sets one. A file that holds none of the forms above sets none.
std::optional<CpuQuota> tightestQuota(std::span<const CgroupCpuFiles> levels);

// The directories whose CPU quota files limit this process, its own cgroup first and then
// each ancestor up to the mount, in every hierarchy that can hold them (cgroup v2's, and
// cgroup v1's with the cpu controller), from the texts of /proc/self/cgroup and
// /proc/self/mountinfo. A cgroup outside the mount's root (a container that sees its host's
// paths) is the mount itself.
std::vector<std::string> quotaDirectories(std::string_view procCgroup, std::string_view mountInfo);

// What chose the count.
enum class CoreSource { kAffinity, kQuota, kSetting };

struct Cores {
  unsigned count = 1;
  CoreSource source = CoreSource::kAffinity;
  unsigned affinity = 1;          // cores in the affinity mask
  std::optional<CpuQuota> quota;  // the tightest quota of the process's cgroups
};

// setting when it is not 0 (Config.threads, for an operator who knows better), else the cores
// of the affinity mask or of the CPU quota, whichever are fewer, at least 1.
Cores usableCores(unsigned setting = 0);

// The start-up line's heading, "[INFO] Using 2 cores (CPU quota) at", and its detail, "15
// cores in the affinity mask, CPU quota 1.5 (150000/100000)".
std::string coresHeading(const Cores& cores);
std::string coresDetail(const Cores& cores);

}  // namespace http
