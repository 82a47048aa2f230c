// What the server does when the system refuses a socket option. A healthy system never does,
// so this binary (its own, since it replaces setsockopt for every test in it) refuses the one
// a test names, as a restrictive sandbox would, and passes every other to the system's own.
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "../../support/free_port.h"
#include "../../support/running_server.h"
#include "http/reply.h"

namespace {

std::atomic<int> refusedLevel{-1};
std::atomic<int> refusedName{-1};

// Refuses the option while in scope.
class Refusing {
 public:
  Refusing(int level, int name) {
    refusedLevel = level;
    refusedName = name;
  }
  ~Refusing() {
    refusedLevel = -1;
    refusedName = -1;
  }
};

}  // namespace

extern "C" int setsockopt(int fd, int level, int name, const void* value,
                          socklen_t length) noexcept {
  if (level == refusedLevel.load() && name == refusedName.load()) {
    errno = EPERM;
    return -1;
  }
  using Setsockopt = int (*)(int, int, int, const void*, socklen_t);
  static const auto system = reinterpret_cast<Setsockopt>(dlsym(RTLD_NEXT, "setsockopt"));
  return system(fd, level, name, value, length);
}

namespace {

http::Router& helloRouter() {
  static http::Router& router = *[] {
    auto* made = new http::Router;  // outlives the server threads
    made->add("GET", "/hello", [](http::Context& ctx) { http::textReply(ctx, 200, "hello"); });
    return made;
  }();
  return router;
}

// A listener's options are its start-up: a refused one fails it with the option's name, and the
// dual-stack listener does not fall back to IPv4 alone, which would hide the refusal.
TEST(ListenOptionsTest, ARefusedListenerOptionFailsTheStartWithItsName) {
  const struct {
    int level;
    int name;
    std::string host;
    std::string reason;
  } cases[] = {
      {SOL_SOCKET, SO_REUSEADDR, "127.0.0.1", "setsockopt SO_REUSEADDR: Operation not permitted"},
      {SOL_SOCKET, SO_REUSEADDR, "", "setsockopt SO_REUSEADDR: Operation not permitted"},
      {IPPROTO_IPV6, IPV6_V6ONLY, "", "setsockopt IPV6_V6ONLY: Operation not permitted"},
  };
  for (const auto& c : cases) {
    Refusing refusing(c.level, c.name);
    std::string address = c.host + ":" + std::to_string(test_support::freePort());
    // Asked to stop before it runs: a server that starts all the same returns at once.
    http::ServerControl control;
    control.stop();
    http::ServerEvents events;
    events.control = &control;
    http::ServerLimits limits;
    limits.threads = 1;
    auto result = http::listenAndServe(address, helloRouter(), limits, events);
    ASSERT_FALSE(result.has_value()) << address;
    EXPECT_EQ(result.error(), "listen tcp " + address + ": " + c.reason);
  }
}

// A connection's TCP_NODELAY only saves a reply's last segment a wait: without it the
// connection is served all the same.
TEST(ListenOptionsTest, ARefusedNoDelayCostsTheConnectionNothing) {
  Refusing refusing(IPPROTO_TCP, TCP_NODELAY);
  http::ServerLimits limits;
  limits.threads = 1;
  test_support::RunningServer server(helloRouter(), limits);
  int fd = test_support::connectToLoopback(server.port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(test_support::getKeepingOpen(fd, "/hello", "hello").ends_with("\r\n\r\nhello"));
  close(fd);
}

}  // namespace
