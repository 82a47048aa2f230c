#include "http/location.h"

namespace http {
namespace {

bool isPlainPathByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string redirectLocation(std::string_view path, std::string_view query) {
  std::string out;
  out.reserve(path.size() + 1 + query.size());
  for (unsigned char c : path) {
    if (isPlainPathByte(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  if (!query.empty()) {
    out += '?';
    for (unsigned char c : query) {
      if (c <= 0x20 || c >= 0x7F) {
        appendEscaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

}  // namespace http
