/*
 * Escapes path and query by different rules, because the path arrives decoded and the query does
 * not.
 */
#include "http/location.h"

#include "text/ascii.h"
#include "text/percent.h"

namespace http {
namespace {

bool isPlainPathByte(unsigned char c) {
  return ascii::isAlnum(static_cast<char>(c)) ||
         std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// '%' passes as plain, so an escape already in the query, such as "%20", is not encoded a second
// time.
bool isPlainQueryByte(unsigned char c) {
  return c > 0x20 && c < 0x7F;
}

}  // namespace

std::string redirectLocation(std::string_view path, std::string_view query) {
  std::string out;
  out.reserve(path.size() + 1 + query.size());
  percent::appendEncoded(out, path, isPlainPathByte);
  if (!query.empty()) {
    out += '?';
    percent::appendEncoded(out, query, isPlainQueryByte);
  }
  return out;
}

}  // namespace http
