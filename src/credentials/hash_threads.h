// Threads that compute bcrypt in the kernel's idle class, so that pages come first.
//
// An idle-class thread gives up its core at once to any other thread that wants it, so a page's
// I/O thread never waits behind a hash, while hashing still takes every core the pages leave
// free. An idle-class thread also yields to every other process, though, and holds nothing
// while it does: only the hash itself runs there, never database work. A hash that does not
// get its core (no hash thread free, or its thread has had less than half of the time since it
// took the hash, because something else is busy on its core) is computed again by the caller
// at the caller's own priority, so hashing never waits long behind anything.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace credentials {

// Starts count hash threads ("quillon-hash") for the life of the process, in the idle class
// unless idleClass is false (for tests that must not depend on the machine's other load).
// Until then every hash runs on its caller's thread. Call it once, before serving.
void startHashThreads(unsigned count, bool idleClass = true);

// The hash function the threads run: pure, so that a hash computed twice gives one result.
using HashFunction = std::expected<std::string, std::string> (*)(std::string_view pass,
                                                                 std::string_view setting);

// Hash threads computing a hash now (0 before they are started), for the metrics.
unsigned busyHashThreads();

// hash(pass, setting) on a free hash thread while it gets its core, else on this thread.
std::expected<std::string, std::string> hashYieldingToPages(HashFunction hash,
                                                            std::string_view pass,
                                                            std::string_view setting);

}  // namespace credentials
