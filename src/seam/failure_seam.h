// A failure that a test makes a call of the service give (secure_random::failForTesting and
// the like): off until a test sets it, then the error text the call fails with, once a given
// number of calls have still gone through. Header-only, so that the captcha library may use
// it too.
//
// Safe for concurrent use. A call that is not failed reads one atomic flag and takes no lock,
// so serving never waits on the seam.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace seam {

class FailureSeam {
 public:
  // Constant-initialised, so a seam at namespace scope is ready before any other start-up code.
  constexpr FailureSeam() = default;
  FailureSeam(const FailureSeam&) = delete;
  FailureSeam& operator=(const FailureSeam&) = delete;

  // With a text, the next `passing` calls go through and every one after them fails with it;
  // nullopt turns the failure off.
  void set(std::optional<std::string> errorText, std::size_t passing = 0) {
    std::lock_guard lock(mutex_);
    set_.store(errorText.has_value(), std::memory_order_release);
    text_ = std::move(errorText);
    passing_ = passing;
  }

  // The text this call must fail with, or nullopt for one that goes on as usual.
  std::optional<std::string> failure() {
    if (!set_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!text_) return std::nullopt;
    if (passing_ > 0) {
      --passing_;
      return std::nullopt;
    }
    return text_;
  }

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::size_t passing_ = 0;
};

}  // namespace seam
