/*
 * Fills a buffer with random bytes from getrandom, after first asking the test seam whether this
 * call has to fail.
 */
#include "secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "seam/failure_seam.h"

namespace secure_random {
namespace {

// See failForTesting.
constinit seam::FailureSeam injectedFailure;

}  // namespace

std::expected<void, std::string> fill(std::span<char> out) {
  if (std::optional<std::string> failure = injectedFailure.failure()) {
    return std::unexpected(*failure);
  }
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked: with 16 wanted and 10 drawn, the next round asks
  // for 6 at offset 10. An empty span skips the loop and succeeds.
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
  injectedFailure.set(std::move(errorText), successfulDraws);
}

}  // namespace secure_random
