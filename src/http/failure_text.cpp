/*
 * Rethrows the captured exception to learn its type, so failure must not be null.
 */
#include "http/failure_text.h"

namespace http {

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace http
