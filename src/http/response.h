// The reply of one request, buffered in memory and written by the connection afterwards.
//
// Commit rule: the status and the headers are fixed by the first body write (or by an explicit
// commit). A later reply in the same request cannot change them; its body is appended.
// Belongs to one request; not shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace http {

class Response {
 public:
  int status() const { return status_; }
  // Ignored once committed.
  void setStatus(int status);

  // Replaces every header of that name. Ignored once committed.
  void setHeader(std::string_view name, std::string_view value);
  // Adds a header, keeping others of the same name. Ignored once committed.
  void addHeader(std::string_view name, std::string_view value);
  std::optional<std::string_view> header(std::string_view name) const;
  const HeaderList& headers() const { return headers_; }

  // Appends body bytes; the first call commits status and headers.
  void write(std::string_view bytes);
  // Commits status and headers with whatever body there is (possibly none).
  void commit() { committed_ = true; }
  bool committed() const { return committed_; }

  const std::string& body() const { return body_; }
  std::string& mutableBody() { return body_; }

  // Forget everything, for the next request on the same connection.
  void reset();

 private:
  int status_ = 200;
  bool committed_ = false;
  HeaderList headers_;
  std::string body_;
};

}  // namespace http
