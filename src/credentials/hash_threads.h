// Threads that compute bcrypt in the kernel's idle class, so that pages come first.
//
// An idle-class thread gives up its core at once to any other thread that wants it, so a page's
// I/O thread never waits behind a hash, while hashing still takes every core the pages leave
// free. An idle-class thread also yields to every other process, though, and holds nothing
// while it does: only the hash itself runs there, never database work.
//
// A hash that finds every thread busy waits for one, in turn, so that each hash is computed
// once; only when the queue is full (a few hashes per thread) does the caller compute it at
// once. A hash that does not get its core is computed by the caller at the caller's own
// priority, so hashing never waits long behind another program: one still waiting when the
// hash threads together have had less than half a core since it was queued, one taken when
// its thread has had less than half a core since it took it (each with this process's other
// work counted in, because pages come first; under a CPU quota, half of the quota's part, see
// CoreShare). Only the second is computed twice.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace credentials {

// What each hash thread gets of a core when nothing else wants it: all of it, or under a CPU
// quota its part of the quota (1.5 CPUs for 2 threads: 0.75 each), which comes in bursts within
// each of the quota's periods. The threads are judged by it: less than half of it is starved,
// and never over less than a period, in whose gaps the whole process waits for its quota.
struct CoreShare {
  double ofACore = 1.0;
  std::chrono::microseconds quotaPeriod{0};  // 0: no quota
};

// Starts count hash threads ("quillon-hash") for the life of the process, in the idle class
// unless idleClass is false (for tests that must not depend on the machine's other load).
// Until then every hash runs on its caller's thread. Call it once, before serving.
void startHashThreads(unsigned count, bool idleClass = true, CoreShare share = {});

// The hash function the threads run: pure, so that a hash computed twice gives one result.
using HashFunction = std::expected<std::string, std::string> (*)(std::string_view pass,
                                                                 std::string_view setting);

// Hash threads computing a hash now (0 before they are started), for the metrics.
unsigned busyHashThreads();

// hash(pass, setting) on a hash thread while the threads get their cores, else on this thread.
std::expected<std::string, std::string> hashYieldingToPages(HashFunction hash,
                                                            std::string_view pass,
                                                            std::string_view setting);

}  // namespace credentials
