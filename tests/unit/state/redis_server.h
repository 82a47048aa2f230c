// A private redis-server for tests: a unix socket (and optionally a loopback TCP port) in a
// temporary directory, no persistence. One test only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct redisReply;

class RedisServer {
 public:
  // Starts it and waits until it answers PING; tcpPort 0 listens on the socket only.
  explicit RedisServer(std::filesystem::path dir, std::uint16_t tcpPort = 0);
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  void start();
  void stop();
  // SIGSTOP / SIGCONT: a Redis that accepts connections but answers nothing.
  void pause();
  void resume();

  std::string socketPath() const { return (dir_ / "redis.sock").string(); }
  std::string unixAddress() const { return "unix://" + socketPath(); }

  // One command on a fresh connection, for looking at or changing what the store wrote.
  // The reply's type and text ("(nil)" for none, the decimal integer for an integer).
  std::string command(const std::vector<std::string>& arguments);

 private:
  std::filesystem::path dir_;
  std::uint16_t tcpPort_;
  pid_t pid_ = -1;
};
