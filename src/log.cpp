/*
 * Builds each console line whole in a string before a shared write loop sends it, unbuffered, to
 * standard output or standard error.
 */
#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace console {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing console
    }
    // write may take fewer bytes than it was offered, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string unixTime() {
  return std::to_string(static_cast<long long>(::time(nullptr)));
}

void line(std::initializer_list<std::string_view> operands) {
  std::string text;
  bool first = true;
  for (std::string_view operand : operands) {
    if (!first) text += ' ';
    text += operand;
    first = false;
  }
  text += '\n';
  writeAll(STDOUT_FILENO, text);
}

void errorLine(std::string_view message, std::string_view errorText) {
  // line puts a space between operands, so the colon has to be part of the time: "m", 5 and "e"
  // give "m 5: e".
  std::string time = unixTime() + ":";
  line({message, time, errorText});
}

void errorLineNoColon(std::string_view message, std::string_view errorText) {
  std::string time = unixTime();
  line({message, time, errorText});
}

void stderrLine(std::string_view text) {
  std::string out(text);
  out += '\n';
  writeAll(STDERR_FILENO, out);
}

}  // namespace console
