// The reply of one request, written by the connection afterwards: bytes buffered in memory, or
// a span of an open file that the connection sends without holding it in memory.
//
// Commit rule: the status and the headers are fixed by the first body write (or by an explicit
// commit). A later reply in the same request cannot change them; its body is appended.
// Belongs to one request; not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.h"

namespace http {

// length bytes of an open file from offset. Owns the descriptor; move-only.
class FileSpan {
 public:
  FileSpan() = default;
  FileSpan(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}
  FileSpan(FileSpan&& other) noexcept { *this = std::move(other); }
  FileSpan& operator=(FileSpan&& other) noexcept;
  FileSpan(const FileSpan&) = delete;
  FileSpan& operator=(const FileSpan&) = delete;
  ~FileSpan() { close(); }

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }
  void close();

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

// Appends the span's bytes to out as the file holds them now. False, with what could be read
// appended, when the file ends before the span does or cannot be read.
bool appendFileSpan(const FileSpan& span, std::string& out);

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

  // Ends the body with a span of an open file, sent after the bytes written before; commits.
  // Bytes written afterwards are refused (std::logic_error): they would go out before it.
  void sendFile(FileSpan span);
  const FileSpan& file() const { return file_; }
  // Closes the file once the connection is done with it.
  void closeFile() { file_.close(); }

  // Ends the body with length bytes from offset of a buffer shared with a cache, sent after the
  // bytes written before; commits. Bytes written afterwards are refused as after a file.
  void sendShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length);
  void sendShared(std::shared_ptr<const std::string> bytes);
  // The shared bytes of the body; empty when there are none.
  std::string_view shared() const {
    return shared_ ? std::string_view(*shared_).substr(sharedOffset_, sharedLength_)
                   : std::string_view();
  }

  // The headers for the connection's own last word after the handler committed the reply
  // (the content coding); handlers use setHeader.
  HeaderList& finalHeaders() { return headers_; }

  // The body's length on the wire: the bytes, the shared bytes and the file span.
  std::uint64_t bodyLength() const { return body_.size() + sharedLength_ + file_.length(); }

  // Forget everything, for the next request on the same connection.
  void reset();

 private:
  int status_ = 200;
  bool committed_ = false;
  HeaderList headers_;
  std::string body_;
  std::shared_ptr<const std::string> shared_;
  size_t sharedOffset_ = 0;
  size_t sharedLength_ = 0;
  FileSpan file_;
};

}  // namespace http
