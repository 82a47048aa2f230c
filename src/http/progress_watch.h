// The time limits on moving a body or a reply: a transfer that moves fewer than
// kMinProgressBytes in its limit's seconds is cut (the connection is closed). The bytes are the
// kernel's counts: received for a body, acknowledged by the client for a reply (what sits in
// the socket's buffer has not reached it). Each I/O loop looks at its watched transfers once a
// second, with one timer for all, rather than a timer per transfer.
//
// A watch and its list belong to one I/O loop and are touched by its thread only.
#pragma once

#include <cstdint>

#include "http/asio_use.h"

namespace http {

class ProgressWatch;

// The transfers one loop watches, linked through their watches.
class ProgressWatches {
 public:
  // Once a second: cuts each watched transfer that has moved too little in its window.
  void check();

 private:
  friend class ProgressWatch;
  ProgressWatch* first_ = nullptr;
};

// One connection's watch over its current transfer, a body or a reply, one at a time.
class ProgressWatch {
 public:
  enum class Kind : std::uint8_t { Body, Reply };

  explicit ProgressWatch(tcp::socket& socket) : socket_(socket) {}  // socket outlives it
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;
  ~ProgressWatch() { stop(); }

  // Watches a transfer on list under a limit of seconds; nothing with 0, or while watching.
  void start(ProgressWatches& list, Kind kind, unsigned seconds);
  void stop();

 private:
  friend class ProgressWatches;
  static constexpr std::uint64_t kUnmarked = ~std::uint64_t{0};

  // Bytes moved so far, as the kernel counts them for this kind of transfer.
  std::uint64_t progress() const;
  // Ends a transfer that does not move: what waits on the socket fails, and so the coroutine
  // that serves the connection ends.
  void cut();

  tcp::socket& socket_;
  ProgressWatches* list_ = nullptr;  // while watching
  ProgressWatch* prev_ = nullptr;
  ProgressWatch* next_ = nullptr;
  Kind kind_ = Kind::Body;
  unsigned seconds_ = 0;
  unsigned ticks_ = 0;
  std::uint64_t mark_ = kUnmarked;  // progress() when the current window began
};

}  // namespace http
