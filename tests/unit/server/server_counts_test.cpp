// Two servers in one process, as the service and its admin listener are: each counts its own
// connections against its own limits.
#include <gtest/gtest.h>

#include <vector>

#include "../../support/running_server.h"
#include "http/reply.h"

namespace {

using test_support::connectToLoopback;
using test_support::getKeepingOpen;

TEST(ServerCountsTest, ConnectionsToOneServerUseNoneOfAnothersMaxConnections) {
  http::Router router;
  router.add("GET", "/hello", [](http::Context& ctx) { http::textReply(ctx, 200, "hello"); });
  http::ServerLimits limits;
  limits.threads = 1;
  limits.maxConnections = 2;
  test_support::RunningServer crowded(router, limits);
  test_support::RunningServer other(router, limits);

  // Served, so that the server has surely counted them, and kept open.
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connectToLoopback(crowded.port()));
    EXPECT_TRUE(getKeepingOpen(held.back(), "/hello", "hello").starts_with("HTTP/1.1 200 OK"));
  }
  // The crowded server is full: one more connection is closed unanswered.
  int refused = connectToLoopback(crowded.port());
  EXPECT_EQ(getKeepingOpen(refused, "/hello", "hello"), "");
  close(refused);
  // The other server still has both of its own.
  for (int i = 0; i < 2; ++i) {
    held.push_back(connectToLoopback(other.port()));
    EXPECT_TRUE(getKeepingOpen(held.back(), "/hello", "hello").starts_with("HTTP/1.1 200 OK"))
        << "connection " << i + 1 << " to the other server";
  }
  for (int fd : held) close(fd);
}

}  // namespace
