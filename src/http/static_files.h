// The static file handler: GET and HEAD of files below one directory, never listing one.
//
// Reads the file system on every request and keeps nothing; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace http {

class StaticFiles {
 public:
  // root: the directory served, e.g. "./static". urlPrefix: the mount, e.g. "/static".
  StaticFiles(std::string root, std::string urlPrefix);

  // Answers request for relativePath, the decoded path after "<urlPrefix>/" (so "" is the
  // root directory itself). The path can never leave root: "..", NUL bytes and the like are
  // resolved or refused. Sets status, headers (Content-Type, Last-Modified, Accept-Ranges,
  // Content-Range, Location) and the body: a span of the open file (the range asked for, or all
  // of it), never its bytes; only a file whose type must be sniffed has its first bytes read.
  // HEAD gets the same span, which the connection does not send.
  void serve(const Request& request, std::string_view relativePath, Response& response) const;

 private:
  std::string root_;
  std::string urlPrefix_;
};

// The content type for a file name's extension ("a.css" -> "text/css; charset=utf-8"), from a
// built-in table and /etc/mime.types; empty when the extension is unknown.
std::string contentTypeForName(std::string_view fileName);

// The content type sniffed from a file's first bytes (at most 512 are looked at).
std::string sniffContentType(std::string_view firstBytes);

}  // namespace http
