/*
 * Runs posted jobs one after another on a thread started by the first post. One mutex guards the
 * queue and both flags; wake_ tells the thread of work or the end, idle_ tells waiters that
 * nothing is left.
 */
#include "http/background_thread.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace http {

BackgroundThread::BackgroundThread(std::string name, bool idleClass)
    : name_(std::move(name)), idleClass_(idleClass) {}

BackgroundThread::~BackgroundThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // Once stopping_ is set post starts no thread, so thread_ can be read without the lock.
  if (!thread_.joinable()) return;
  sched_param normal{};
  (void)pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &normal);
  thread_.join();
}

void BackgroundThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void BackgroundThread::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

bool BackgroundThread::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void BackgroundThread::run() {
  pthread_setname_np(pthread_self(), name_.c_str());
  if (idleClass_) {
    sched_param none{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock as the pop, so waitUntilIdle cannot mistake a job just taken for an
    // empty queue.
    running_ = true;
    lock.unlock();
    job();
    job = nullptr;  // what it holds is freed before the lock is taken again
    lock.lock();
    running_ = false;
    // The job may have posted others, so waiters are woken only when none remain.
    if (jobs_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

}  // namespace http
