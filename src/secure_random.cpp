#include "secure_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace secure_random {
namespace {

// The seam's state. Draws look at the flag only, so the real source never takes the lock.
std::atomic<bool> failureSet{false};
std::mutex failureMutex;
std::optional<std::string> failureText;
std::size_t drawsBeforeFailure = 0;

std::optional<std::string> injectedFailure() {
  if (!failureSet.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(failureMutex);
  if (!failureText) return std::nullopt;
  if (drawsBeforeFailure > 0) {
    --drawsBeforeFailure;
    return std::nullopt;
  }
  return failureText;
}

}  // namespace

std::expected<void, std::string> fill(std::span<char> out) {
  if (std::optional<std::string> failure = injectedFailure()) return std::unexpected(*failure);
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // strerror's buffer may be shared between threads; this text is not.
      return std::unexpected(std::generic_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

void failForTesting(std::optional<std::string> errorText, std::size_t successfulDraws) {
  std::lock_guard lock(failureMutex);
  failureSet.store(errorText.has_value(), std::memory_order_release);
  failureText = std::move(errorText);
  drawsBeforeFailure = successfulDraws;
}

}  // namespace secure_random
