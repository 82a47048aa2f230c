/*
 * Measures transfers in windows counted in calls of check, not by a clock. start links a watch at
 * the head of its loop's list without a mark, the next check takes the first byte count, and later
 * ones compare against it. stop may be called at any time, also when not watching.
 */
#include "http/progress_watch.h"

#include "http/server.h"
#include "http/tcp_progress.h"

namespace http {

void ProgressWatches::check() {
  for (ProgressWatch* w = first_; w != nullptr;) {
    // Read before cut, which unlinks w and clears its next_.
    ProgressWatch* next = w->next_;
    if (w->mark_ == ProgressWatch::kUnmarked) {
      // A window begins at the first look, so that watching costs a reply no system call.
      w->mark_ = w->progress();
    } else if (++w->ticks_ >= w->seconds_) {
      // With seconds_ at 10, this is the tenth check after the one that set the mark.
      std::uint64_t now = w->progress();
      if (now - w->mark_ < kMinProgressBytes) {
        w->cut();
      } else {
        w->mark_ = now;
        w->ticks_ = 0;
      }
    }
    w = next;
  }
}

void ProgressWatch::start(ProgressWatches& list, Kind kind, unsigned seconds) {
  if (seconds == 0 || list_ != nullptr) return;
  kind_ = kind;
  seconds_ = seconds;
  ticks_ = 0;
  mark_ = kUnmarked;
  next_ = list.first_;
  if (next_ != nullptr) next_->prev_ = this;
  prev_ = nullptr;
  list.first_ = this;
  list_ = &list;
}

void ProgressWatch::stop() {
  if (list_ == nullptr) return;
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    list_->first_ = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  list_ = nullptr;
}

std::uint64_t ProgressWatch::progress() const {
  auto counts = tcpProgress(socket_.native_handle());
  if (!counts) return 0;
  return kind_ == Kind::Body ? counts->received : counts->acked;
}

void ProgressWatch::cut() {
  stop();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace http
