#include "http/response.h"

namespace http {

void Response::setStatus(int status) {
  if (!committed_) status_ = status;
}

void Response::setHeader(std::string_view name, std::string_view value) {
  if (committed_) return;
  bool replaced = false;
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (equalsIgnoreCase(it->first, name)) {
      if (!replaced) {
        it->second = value;
        replaced = true;
        ++it;
      } else {
        it = headers_.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!replaced) headers_.emplace_back(name, value);
}

void Response::addHeader(std::string_view name, std::string_view value) {
  if (!committed_) headers_.emplace_back(name, value);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (equalsIgnoreCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void Response::write(std::string_view bytes) {
  committed_ = true;
  body_ += bytes;
}

void Response::reset() {
  status_ = 200;
  committed_ = false;
  headers_.clear();
  body_.clear();
}

}  // namespace http
