/*
 * Runs a real redis-server as a child process and talks to it through hiredis over its unix
 * socket. The constructor starts it and the destructor stops it. start() forks and then sends PING
 * until the server answers or ten seconds pass; stop() ends the child and waits for it, after
 * which start() can bring up an empty one at the same addresses. pid_ links these steps, and
 * pause() and resume() signal it, so they need a running server.
 */
#include "redis_server.h"

#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// A context that carries an error is still allocated and has to be freed here. On success the
// caller owns the context and must free it.
redisContext* connectSocket(const std::string& path) {
  redisContext* context = redisConnectUnix(path.c_str());
  if (context != nullptr && context->err) {
    redisFree(context);
    return nullptr;
  }
  return context;
}

}  // namespace

RedisServer::RedisServer(std::filesystem::path dir, std::uint16_t tcpPort)
    : dir_(std::move(dir)), tcpPort_(tcpPort) {
  start();
}

RedisServer::~RedisServer() {
  stop();
}

void RedisServer::start() {
  std::vector<std::string> args = {"redis-server", "--port",    std::to_string(tcpPort_),
                                   "--bind",       "127.0.0.1", "--unixsocket",
                                   socketPath(),   "--save",    "",
                                   "--appendonly", "no",        "--dir",
                                   dir_.string(),  "--logfile", (dir_ / "redis.log").string()};
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until execvp; the null
    // added below ends the list.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("redis-server", argv.data());
    // Reached only if execvp failed. _exit skips the exit handlers and the stdio buffers the child
    // copied from the test process.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (redisContext* context = connectSocket(socketPath())) {
      auto* reply = static_cast<redisReply*>(redisCommand(context, "PING"));
      // An error reply does not count as up, so the loop tries again.
      bool up = reply != nullptr && reply->type == REDIS_REPLY_STATUS;
      if (reply != nullptr) freeReplyObject(reply);
      redisFree(context);
      if (up) return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop();
  throw std::runtime_error("redis-server did not come up in " + dir_.string());
}

void RedisServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);  // a paused server would not act on SIGTERM
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, and returns only once it is gone, so its directory may then be removed.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void RedisServer::pause() {
  kill(pid_, SIGSTOP);
}
void RedisServer::resume() {
  kill(pid_, SIGCONT);
}

std::string RedisServer::command(const std::vector<std::string>& arguments) {
  redisContext* context = connectSocket(socketPath());
  if (context == nullptr) return "(no connection)";
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
  for (const auto& argument : arguments) {
    // Lengths are sent along with the pointers, so arguments may hold spaces or NULs.
    pointers.push_back(argument.data());
    lengths.push_back(argument.size());
  }
  auto* reply = static_cast<redisReply*>(redisCommandArgv(
      context, static_cast<int>(pointers.size()), pointers.data(), lengths.data()));
  std::string text;
  if (reply == nullptr) {
    text = "(failed)";
  } else if (reply->type == REDIS_REPLY_NIL) {
    text = "(nil)";
  } else if (reply->type == REDIS_REPLY_INTEGER) {
    text = std::to_string(reply->integer);
  } else if (reply->str != nullptr) {
    text.assign(reply->str, reply->len);
  }
  if (reply != nullptr) freeReplyObject(reply);
  redisFree(context);
  return text;
}
