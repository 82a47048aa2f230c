// The server on a real loopback socket: where handlers run, and a handler that fails.
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/reply.h"

namespace {

std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

int connectTo(int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Sends one request and reads until the server closes the connection.
std::string roundTrip(int port, const std::string& request) {
  int fd = connectTo(port);
  if (fd < 0) return "no connection";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  return reply;
}

std::string bodyOf(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static http::Router& router = *new http::Router;  // outlives the server threads
    router.add("GET", "/inline",
               [](http::Context& ctx) { http::textReply(ctx, 200, threadName()); });
    router.add(
        "GET", "/worker", [](http::Context& ctx) { http::textReply(ctx, 200, threadName()); },
        http::RunOn::Worker);
    router.add("GET", "/throws",
               [](http::Context&) -> void { throw std::runtime_error("handler broke"); });
    port_ = freePort();
    // The server has no shutdown path; it ends with the test process.
    std::thread([] {
      http::listenAndServe("127.0.0.1:" + std::to_string(port_), router);
    }).detach();
  }

  static std::string get(const std::string& path) {
    return roundTrip(port_, "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }

  static inline int port_ = 0;
};

TEST_F(ServerTest, WorkerRoutesLeaveTheIoThreads) {
  EXPECT_EQ(bodyOf(get("/inline")), "quillon-io");
  EXPECT_EQ(bodyOf(get("/worker")), "quillon-worker");
}

TEST_F(ServerTest, AFailingHandlerClosesOnlyItsConnection) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("/throws"), "");  // closed without a reply
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("GET /throws"), std::string::npos) << logged;
  EXPECT_NE(logged.find("handler broke"), std::string::npos) << logged;
  // The service goes on.
  EXPECT_EQ(bodyOf(get("/inline")), "quillon-io");
}

TEST(ListenTest, UnusableAddressesFailWithTheirReason) {
  http::Router router;
  struct Case {
    const char* address;
    const char* reason;
  } cases[] = {
      {"::1:80", "too many colons in address"},
      {"127.0.0.1:http", "unknown port http"},
      {"127.0.0.1:70000", "unknown port 70000"},
      {"[::1:80", "missing ']' in address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::listenAndServe(c.address, router),
              std::string("listen tcp ") + c.address + ": " + c.reason);
  }
}

}  // namespace
