// The workers of one kind, one per core, each with its own event loop (their threads are the
// server's). There is no queue that all of them share: a handler goes to one worker's own loop,
// so handing work over and back touches two threads, not every thread.
//
// A pool admits a bounded number of handlers (running or waiting), so that what it cannot
// serve soon is refused at once instead of queued for clients that will have gone.
//
// Safe for concurrent use: the I/O threads count handlers in and choose workers, the workers
// count them out.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <vector>

namespace http {

// One worker thread's event loop. pending counts the handlers given to it and not yet
// finished; the I/O threads read it to choose a worker, and it sits on a cache line of its own
// so that a worker's counting does not slow the others'.
struct alignas(64) Worker {
  std::atomic<unsigned> pending{0};
  boost::asio::io_context loop{1};
};

class Workers {
 public:
  Workers(unsigned count, unsigned mostPending) : workers_(count), mostPending_(mostPending) {}

  // Counts one more handler in; false, with nothing counted, when the pool holds its most.
  bool admit() {
    if (pending_.fetch_add(1, std::memory_order_relaxed) >= mostPending_) {
      pending_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  void finished() { pending_.fetch_sub(1, std::memory_order_relaxed); }

  // home (a connection's own worker) when it is free, else the first free one after it, else the
  // one with the fewest handlers waiting: a sign-up from a busy I/O thread still finds an idle
  // core.
  Worker& choose(unsigned home) {
    auto count = static_cast<unsigned>(workers_.size());
    Worker* least = &workers_[home % count];
    unsigned leastPending = least->pending.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < count && leastPending > 0; ++i) {
      Worker& candidate = workers_[(home + i) % count];
      unsigned pending = candidate.pending.load(std::memory_order_relaxed);
      if (pending < leastPending) {
        least = &candidate;
        leastPending = pending;
      }
    }
    return *least;
  }

  std::vector<Worker>& all() { return workers_; }

 private:
  std::vector<Worker> workers_;
  const unsigned mostPending_;
  alignas(64) std::atomic<unsigned> pending_{0};
};

}  // namespace http
