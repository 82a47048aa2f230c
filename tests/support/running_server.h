// A server on a loopback port of its own for one test: started and listening when made,
// stopped and joined when dropped.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <expected>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "free_port.h"
#include "http/router.h"
#include "http/server.h"

namespace test_support {

class RunningServer {
 public:
  // host as listenAndServe takes it: "127.0.0.1", "[::1]", or empty for every address.
  RunningServer(const http::Router& router, const http::ServerLimits& limits,
                std::string host = "127.0.0.1")
      : port_(freePort()) {
    std::promise<void> listening;
    std::future<void> ready = listening.get_future();
    thread_ =
        std::thread([this, &router, limits, host, listening = std::move(listening)]() mutable {
          http::ServerEvents events;
          bool told = false;
          events.listening = [&] {
            told = true;
            listening.set_value();
          };
          events.control = &control_;
          result_ =
              http::listenAndServe(host + ":" + std::to_string(port_), router, limits, events);
          if (!told) listening.set_value();  // it failed to listen; result_ says why
        });
    ready.wait();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer() {
    control_.stop();
    thread_.join();
  }

  int port() const { return port_; }

 private:
  int port_;
  http::ServerControl control_;
  std::expected<http::Stopped, std::string> result_;
  std::thread thread_;
};

// A connection to port on the IPv4 or IPv6 loopback address; -1 when none is made. Reads on it
// give up after 10 s, so that a test fails rather than hangs.
inline int connectToLoopback(int port, int family = AF_INET) {
  int fd = socket(family, SOCK_STREAM, 0);
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int made = -1;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    made = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    made = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (made == 0) return fd;
  close(fd);
  return -1;
}

// Sends a keep-alive GET of path on fd and reads its reply, whose body is expected to end in
// bodyEnd; what came before the connection ended otherwise.
inline std::string getKeepingOpen(int fd, const std::string& path, const std::string& bodyEnd) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  while (!(reply.find("\r\n\r\n") != std::string::npos && reply.ends_with(bodyEnd))) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

}  // namespace test_support
