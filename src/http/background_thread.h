// One thread of the kernel's idle class that runs jobs one at a time, in the order given: for
// work no reply waits for (compressing a static file for its later requests), so that it takes
// only the time the I/O threads leave and never holds one of them up.
//
// The thread starts with the first job and is named for `top -H`. A job runs with no lock of
// this class held, and should hold none of its own for long: an idle-class thread may wait
// long for its core (on a busy machine, for as long as the machine is busy). Safe for
// concurrent use.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace http {

class BackgroundThread {
 public:
  // name: the thread's name (at most 15 bytes), e.g. "quillon-gzip". idleClass false keeps
  // the normal class, for tests that must not depend on the machine's other load.
  explicit BackgroundThread(std::string name, bool idleClass = true);
  // Drops the jobs not begun and waits for the one running, lifted out of the idle class so
  // that a busy machine cannot hold up the end.
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // job must not throw.
  void post(std::function<void()> job);

  // Returns once every job posted so far, and every job those post, has run.
  void waitUntilIdle();

  // True once the destructor has begun: a long job ends early when it sees it.
  bool stopping();

 private:
  void run();

  const std::string name_;
  const bool idleClass_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is under way
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace http
