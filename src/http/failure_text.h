// The text of a failure that was thrown, for the log line of what it ended.
#pragma once

#include <exception>
#include <string>

namespace http {

// what() of a std::exception, "unknown failure" for anything else.
std::string failureText(const std::exception_ptr& failure);

}  // namespace http
