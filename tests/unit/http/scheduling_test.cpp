// When the workers may yield every core to the page threads: only where this process has its
// scheduling group to itself, read from fixed /proc and /sys texts.
#include "http/scheduling.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

constexpr long kSelf = 4242;

struct Case {
  const char* name;
  std::string cgroups;
  std::map<std::string, std::string> files;
  bool sessionLeader;
  bool owns;
};

const std::string kAutogroupOn = "/proc/sys/kernel/sched_autogroup_enabled";
const std::string kService = "/sys/fs/cgroup/system.slice/quillon.service";

class OwnsSchedulingGroup : public ::testing::TestWithParam<Case> {};

TEST_P(OwnsSchedulingGroup, Decides) {
  const Case& c = GetParam();
  http::SchedulingFacts facts;
  facts.cgroups = c.cgroups;
  facts.pid = kSelf;
  facts.sessionLeader = c.sessionLeader;
  facts.readFile = [&c](const std::string& path) -> std::optional<std::string> {
    auto found = c.files.find(path);
    if (found == c.files.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(http::ownsSchedulingGroup(facts), c.owns);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, OwnsSchedulingGroup,
    ::testing::Values(
        // The root group: a session of its own counts only while autogroup is on.
        Case{"RootOwnSession", "0::/\n", {{kAutogroupOn, "1\n"}}, true, true},
        Case{"RootSharedSession", "0::/\n", {{kAutogroupOn, "1\n"}}, false, false},
        Case{"RootAutogroupOff", "0::/\n", {{kAutogroupOn, "0\n"}}, true, false},
        Case{"RootAutogroupUnknown", "0::/\n", {}, true, false},
        Case{"NoCgroupsAtAll", "", {{kAutogroupOn, "1\n"}}, true, true},
        // A legacy cpu hierarchy decides over the unified one beside it.
        Case{"LegacyCpuAtRoot",
             "12:cpu,cpuacct:/\n4:memory:/jobs/7\n0::/user.slice\n",
             {{kAutogroupOn, "1\n"}},
             true,
             true},
        Case{"LegacyCpuGroupAlone",
             "3:cpu,cpuacct:/docker/ab12\n0::/\n",
             {{"/sys/fs/cgroup/cpu/docker/ab12/cgroup.procs", "4242\n"}},
             false,
             true},
        Case{"LegacyCpuGroupShared",
             "3:cpu,cpuacct:/docker/ab12\n",
             {{"/sys/fs/cgroup/cpu/docker/ab12/cgroup.procs", "17\n4242\n"}},
             true,
             false},
        Case{"LegacyCpuGroupUnreadable", "3:cpu:/docker/ab12\n", {}, true, false},
        // "cpuset" is not "cpu".
        Case{"LegacyCpusetOnly", "5:cpuset:/pinned\n0::/\n", {{kAutogroupOn, "1\n"}}, true, true},
        // A unified group with the cpu controller on is a group of its own if it holds only us.
        Case{"ServiceAlone",
             "0::/system.slice/quillon.service\n",
             {{kService + "/cgroup.controllers", "cpuset cpu io memory pids\n"},
              {kService + "/cgroup.procs", "4242\n"}},
             false,
             true},
        Case{"ServiceWithOthers",
             "0::/system.slice/quillon.service\n",
             {{kService + "/cgroup.controllers", "cpu memory\n"},
              {kService + "/cgroup.procs", "4242\n4243\n"}},
             true,
             false},
        Case{"ServiceEmptyProcs",
             "0::/system.slice/quillon.service\n",
             {{kService + "/cgroup.controllers", "cpu\n"}, {kService + "/cgroup.procs", ""}},
             true,
             false},
        // Without the cpu controller anywhere above, the root group's rule holds.
        Case{"ServiceWithoutCpuController",
             "0::/system.slice/quillon.service\n",
             {{kService + "/cgroup.controllers", "cpuset io memory pids\n"},
              {"/sys/fs/cgroup/system.slice/cgroup.controllers", "memory pids\n"},
              {kAutogroupOn, "1\n"}},
             true,
             true},
        Case{"ServiceWithoutCpuControllerSharedSession",
             "0::/system.slice/quillon.service\n",
             {{kService + "/cgroup.controllers", "memory\n"},
              {"/sys/fs/cgroup/system.slice/cgroup.controllers", "memory\n"},
              {kAutogroupOn, "1\n"}},
             false,
             false},
        // The controller on for an ancestor only: that ancestor's group holds its whole subtree.
        Case{"CpuOnlyAbove",
             "0::/system.slice/quillon.service\n",
             {{kService + "/cgroup.controllers", "memory\n"},
              {"/sys/fs/cgroup/system.slice/cgroup.controllers", "cpu memory\n"},
              {kAutogroupOn, "1\n"}},
             true,
             false},
        Case{"UnifiedUnreadable", "0::/system.slice/quillon.service\n", {}, true, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
