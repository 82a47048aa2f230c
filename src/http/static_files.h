// The static file handler: GET and HEAD of files below one directory, never listing one.
//
// Looks at the file system on every request. Small files are kept in memory (with their gzip
// form for text types) and served from there while their identity, size and times are those
// that stat reports now, so a change on disk shows on the next request. No request waits for a
// compression: the files there at start-up are compressed before serving (keepAhead), a file
// read on a request is compressed on a background thread of the idle class, and until its gzip
// form is ready it is served as it is. Safe for concurrent use.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/background_thread.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

class StaticFiles {
 public:
  // root: the directory served, e.g. "./static". urlPrefix: the mount, e.g. "/static".
  // cachedFileBytes: files up to this size are kept in memory; 0 keeps none. idleClass false
  // runs the background thread in the normal class, for tests that must not depend on the
  // machine's other load.
  StaticFiles(std::string root, std::string urlPrefix, size_t cachedFileBytes = 0,
              bool idleClass = true);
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

  // Reads and compresses, on this thread, every file below root that is small enough to keep
  // (as long as the memory for kept copies lasts), so that even their first requests are served
  // from memory, compressed: for start-up, before serving.
  void keepAhead() const;

  // Reads and compresses every file again as keepAhead does, on the background thread, then
  // puts these copies in place of those kept now (and so drops the copies of files since
  // removed). Until then the copies kept now are served. Safe while other threads serve.
  void renewKeptCopies() const;

  // The memory the kept copies take now. The gzip form of a copy read on a request counts at
  // the size of its file (the most it can take), made or not.
  size_t keptBytes() const;

  // Returns once what the background thread was given so far is done; for tests.
  void waitForBackgroundWork() const;

  // A kept file; defined where it is used.
  struct Kept;

 private:
  using KeptMap = std::unordered_map<std::string, std::shared_ptr<const Kept>>;

  std::shared_ptr<const Kept> keep(const std::string& fsPath, std::string_view name,
                                   const struct stat& st) const;
  // Every file keepAhead reads, in keptFiles, with its memory in keptBytes.
  void readAhead(KeptMap& keptFiles, size_t& keptBytes) const;
  std::string fsPathOf(std::string_view cleanedPath) const;

  std::string root_;
  std::string urlPrefix_;
  size_t cachedFileBytes_;
  mutable std::shared_mutex keptMutex_;
  mutable KeptMap kept_;
  mutable size_t keptBytes_ = 0;
  // Last, so that it stops before what its jobs use goes.
  mutable BackgroundThread background_;
};

// The content type for a file name's extension ("a.css" -> "text/css; charset=utf-8"), from a
// built-in table and /etc/mime.types; empty when the extension is unknown.
std::string contentTypeForName(std::string_view fileName);

// The content type sniffed from a file's first bytes (at most 512 are looked at).
std::string sniffContentType(std::string_view firstBytes);

}  // namespace http
