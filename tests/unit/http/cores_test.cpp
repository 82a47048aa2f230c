// The cores the threads are sized for: the CPU quota in the cgroup files, where those files
// are, and the start-up line.
#include "http/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using http::CgroupCpuFiles;

// Checks how many cores the server counts on, mostly from fixed texts so that the machine's own
// cgroup files do not matter. One table gives tightestQuota the file contents of each cgroup level
// and expects a quota or none; the other gives quotaDirectories a cgroup list and a mount list and
// expects the directories to look in. The remaining tests call usableCores against the real
// affinity mask and check the wording made from hand-built Cores values. The tables are constant
// and the tests share no changing state, so their order does not matter.
struct QuotaCase {
  const char* what;
  std::vector<CgroupCpuFiles> levels;  // the process's own cgroup first
  unsigned cores;                      // 0: no quota
  // Left at 0 in the rows that expect no quota, where it is not compared. Otherwise it is the
  // exact ratio: 150000/100000 is 1.5 here while cores is 2.
  double cpus = 0;
};

// The empty strings stand for the v1 files, which a level with only v2 does not have.
CgroupCpuFiles v2(const char* cpuMax) {
  return {cpuMax, "", ""};
}
CgroupCpuFiles v1(const char* quota, const char* period) {
  return {"", quota, period};
}

// A quota is the first number over the second, rounded up to whole cores: 250000/100000 is 2.5 and
// gives 3. Across levels the smallest ratio wins wherever it stands in the list, so 3 and 1.5 CPUs
// between two unlimited levels give 1.5.
const QuotaCase kQuotaCases[] = {
    {"no cgroup files", {}, 0},
    {"v2 without a quota", {v2("max 100000\n")}, 0},
    {"v2 two CPUs", {v2("200000 100000\n")}, 2, 2.0},
    {"v2 one and a half CPUs round up", {v2("150000 100000\n")}, 2, 1.5},
    {"v2 half a CPU is still one core", {v2("50000 100000\n")}, 1, 0.5},
    {"v2 a period of its own", {v2("30000 10000\n")}, 3, 3.0},
    {"v2 the tightest ancestor counts",
     {v2("max 100000\n"), v2("300000 100000\n"), v2("150000 100000\n"), v2("max 100000\n")},
     2,
     1.5},
    {"v2 the own cgroup tighter than its parent",
     {v2("100000 100000\n"), v2("400000 100000\n")},
     1,
     1.0},
    {"v1 without a quota", {v1("-1\n", "100000\n")}, 0},
    {"v1 two and a half CPUs", {v1("250000\n", "100000\n")}, 3, 2.5},
    {"v1 an ancestor's quota", {v1("-1\n", "100000\n"), v1("400000\n", "100000\n")}, 4, 4.0},
    {"v1 beside v2, the tighter", {{"300000 100000\n", "100000\n", "100000\n"}}, 1, 1.0},
    // Nothing that is not one of the two forms limits anything.
    {"v2 quota without a period", {v2("200000\n")}, 0},
    {"v2 words", {v2("two CPUs\n")}, 0},
    {"v2 a zero period", {v2("200000 0\n")}, 0},
    {"v2 a zero quota", {v2("0 100000\n")}, 0},
    {"v2 a negative quota", {v2("-200000 100000\n")}, 0},
    {"v2 an exponent", {v2("2e5 100000\n")}, 0},
    {"v2 a third number", {v2("200000 100000 5\n")}, 0},
    {"v2 past 64 bits", {v2("99999999999999999999 100000\n")}, 0},
    {"v1 quota without its period file", {v1("200000\n", "")}, 0},
    {"v1 garbage quota", {v1("lots\n", "100000\n")}, 0},
    {"garbage beside a quota leaves the quota", {v2("garbage\n"), v2("200000 100000\n")}, 2, 2.0},
};

TEST(Cores, QuotaFromTheCgroupFiles) {
  for (const QuotaCase& c : kQuotaCases) {
    auto quota = http::tightestQuota(c.levels);
    if (c.cores == 0) {
      EXPECT_FALSE(quota.has_value()) << c.what;
      continue;
    }
    // ASSERT ends the test here, because the checks below dereference quota.
    ASSERT_TRUE(quota.has_value()) << c.what;
    EXPECT_EQ(quota->cores(), c.cores) << c.what;
    EXPECT_DOUBLE_EQ(quota->cpus(), c.cpus) << c.what;
  }
}

// Mounts as /proc/self/mountinfo lists them: this kind of machine's hybrid layout (cgroup v1
// controllers, each on its own, and a cgroup2 mount without them) and the usual ones.
constexpr const char* kHybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "39 36 0:35 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
constexpr const char* kUnifiedMounts =
    "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// The fourth field, /docker/abc, is the cgroup that shows at the mount point, so a process path
// must lose that prefix before it is joined to the mount point.
constexpr const char* kContainerV1Mounts =
    "600 590 0:50 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup "
    "rw,cpu,cpuacct\n";

struct DirectoriesCase {
  const char* what;
  const char* procCgroup;
  const char* mountInfo;
  // Compared as a whole list, so the order counts: within a mount the process's own cgroup comes
  // first, then its ancestors up to the mount point.
  std::vector<std::string> directories;
};

// In the hybrid row the unified directory comes first although its mount is listed last;
// /bench/quillon then gives three directories under the cpu mount, one component fewer each time.
// Prefixes match by whole components: /docker/abcdef is not inside /docker/abc, so only the mount
// point is left.
const DirectoriesCase kDirectoriesCases[] = {
    {"hybrid: the cpu controller on v1, nothing on v2",
     "9:name=systemd:/\n3:cpuset:/\n2:cpuacct:/\n1:cpu:/bench/quillon\n0::/\n",
     kHybridMounts,
     {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/cpu/bench/quillon", "/sys/fs/cgroup/cpu/bench",
      "/sys/fs/cgroup/cpu"}},
    {"unified: the service and each ancestor",
     "0::/system.slice/quillon.service\n",
     kUnifiedMounts,
     {"/sys/fs/cgroup/system.slice/quillon.service", "/sys/fs/cgroup/system.slice",
      "/sys/fs/cgroup"}},
    {"unified, the root cgroup", "0::/\n", kUnifiedMounts, {"/sys/fs/cgroup"}},
    {"a container's own cgroup is its mount's root",
     "4:cpu,cpuacct:/docker/abc\n",
     kContainerV1Mounts,
     {"/sys/fs/cgroup/cpu,cpuacct"}},
    {"a path outside the mount's root: the mount alone",
     "4:cpu,cpuacct:/docker/other\n",
     kContainerV1Mounts,
     {"/sys/fs/cgroup/cpu,cpuacct"}},
    {"a name that only starts like the mount's root",
     "4:cpu,cpuacct:/docker/abcdef\n",
     kContainerV1Mounts,
     {"/sys/fs/cgroup/cpu,cpuacct"}},
    {"a path that climbs out of a cgroup namespace",
     "0::/../../user.slice\n",
     kUnifiedMounts,
     {"/sys/fs/cgroup"}},
    {"cpuacct and cpuset are not the cpu controller",
     "2:cpuacct:/a\n3:cpuset:/a\n",
     "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
     "39 36 0:35 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n",
     {}},
    {"a cgroup without its mount", "0::/a\n", kContainerV1Mounts, {}},
    {"nothing to read", "", "", {}},
    {"lines that are not records", "garbage\n0:\n", "garbage\n - cgroup2\n", {}},
};

TEST(Cores, WhereTheQuotaFilesAre) {
  for (const DirectoriesCase& c : kDirectoriesCases) {
    EXPECT_EQ(http::quotaDirectories(c.procCgroup, c.mountInfo), c.directories) << c.what;
  }
}

TEST(Cores, TheSettingWinsElseAtMostTheAffinityMask) {
  // The setting is taken as it stands, so 5 is expected even on a machine with fewer cores.
  http::Cores set = http::usableCores(5);
  EXPECT_EQ(set.count, 5u);
  EXPECT_EQ(set.source, http::CoreSource::kSetting);

  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  http::Cores found = http::usableCores();
  EXPECT_EQ(found.affinity, static_cast<unsigned>(CPU_COUNT(&mask)));
  // The exact count depends on the machine and its quota, so only the bounds are checked: at least
  // one core, and no more than the mask allows.
  EXPECT_GE(found.count, 1u);
  EXPECT_LE(found.count, found.affinity);
  EXPECT_NE(found.source, http::CoreSource::kSetting);
}

TEST(Cores, TheStartUpLineSaysHowManyAndWhy) {
  // The first row shows a quota of 1.5 CPUs in the detail beside the rounded 2 cores in the
  // heading. The last keeps 4 cores from the setting although the quota is 2, and its detail still
  // names both limits.
  const struct {
    http::Cores cores;
    const char* heading;
    const char* detail;
  } cases[] = {
      {{2, http::CoreSource::kQuota, 15, http::CpuQuota{150000, 100000}},
       "[INFO] Using 2 cores (CPU quota) at",
       "15 cores in the affinity mask, CPU quota 1.5 (150000/100000)"},
      {{1, http::CoreSource::kAffinity, 1, std::nullopt},
       "[INFO] Using 1 core (CPU affinity) at",
       "1 core in the affinity mask, no CPU quota"},
      {{4, http::CoreSource::kSetting, 15, http::CpuQuota{200000, 100000}},
       "[INFO] Using 4 cores (Config.threads) at",
       "15 cores in the affinity mask, CPU quota 2 (200000/100000)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::coresHeading(c.cores), c.heading);
    EXPECT_EQ(http::coresDetail(c.cores), c.detail);
  }
}

}  // namespace
