// The static file handler: GET and HEAD of files below one directory, never listing one.
//
// Looks at the file system on every request. Small files are kept in memory (with their gzip
// form for text types) and served from there while their identity, size and times are those
// that stat reports now, so a change on disk shows on the next request. Safe for concurrent use.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/request.h"
#include "http/response.h"

namespace http {

class StaticFiles {
 public:
  // root: the directory served, e.g. "./static". urlPrefix: the mount, e.g. "/static".
  // cachedFileBytes: files up to this size are kept in memory; 0 keeps none.
  StaticFiles(std::string root, std::string urlPrefix, size_t cachedFileBytes = 0);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  // Answers request for relativePath, the decoded path after "<urlPrefix>/" (so "" is the
  // root directory itself). The path can never leave root: "..", NUL bytes and the like are
  // resolved or refused. Sets status, headers (Content-Type, Last-Modified, Accept-Ranges,
  // Cache-Control, Content-Range, Location, and for a kept text file Vary and Content-Encoding)
  // and the body: the kept bytes of a small file, or else a span of the open file (the range
  // asked for, or all of it), never its bytes; only a file whose type must be sniffed has its
  // first bytes read. HEAD gets the same body, which the connection does not send.
  void serve(const Request& request, std::string_view relativePath, Response& response) const;

  // Drops every kept copy, so that each file is read again on its next request. Safe while
  // other threads serve.
  void forgetKeptCopies() const;

  // A kept file; defined where it is used.
  struct Kept;

 private:
  std::shared_ptr<const Kept> keep(const std::string& fsPath, std::string_view name,
                                   const struct stat& st) const;

  std::string root_;
  std::string urlPrefix_;
  size_t cachedFileBytes_;
  mutable std::shared_mutex keptMutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const Kept>> kept_;
  mutable size_t keptBytes_ = 0;
};

// The content type for a file name's extension ("a.css" -> "text/css; charset=utf-8"), from a
// built-in table and /etc/mime.types; empty when the extension is unknown.
std::string contentTypeForName(std::string_view fileName);

// The content type sniffed from a file's first bytes (at most 512 are looked at).
std::string sniffContentType(std::string_view firstBytes);

}  // namespace http
