// The peer a request carries is the one its socket reports, and the guard counts it as that
// address: an IPv6 peer as itself, an IPv4 client of a dual-stack listener as its IPv4 address.
#include <gtest/gtest.h>

#include "../../support/running_server.h"
#include "accounts/guard.h"
#include "http/reply.h"

namespace {

TEST(RequestPeerTest, TheGuardCountsThePeerTheSocketReports) {
  static const accounts::GuardSettings settings;  // no proxy trusted: the peer is the client
  http::Router router;
  router.add("GET", "/client", [](http::Context& ctx) {
    auto client = accounts::requestClient(settings, ctx.request);
    http::textReply(ctx, 200, client ? "client " + client->toString() : "no client");
  });
  http::ServerLimits limits;
  limits.threads = 1;
  const struct {
    const char* listenHost;
    int family;
    const char* client;
  } cases[] = {
      {"[::1]", AF_INET6, "client ::1"},
      {"", AF_INET6, "client ::1"},
      {"", AF_INET, "client 127.0.0.1"},  // reported as ::ffff:127.0.0.1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("listening on \"") + c.listenHost + "\", client " + c.client);
    test_support::RunningServer server(router, limits, c.listenHost);
    int fd = test_support::connectToLoopback(server.port(), c.family);
    ASSERT_GE(fd, 0);
    std::string reply = test_support::getKeepingOpen(fd, "/client", c.client);
    EXPECT_TRUE(reply.ends_with(std::string("\r\n\r\n") + c.client)) << reply;
    close(fd);
  }
}

}  // namespace
