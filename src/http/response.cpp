/*
 * Collects one reply in memory: status, headers, and a body made of bytes, a shared string or a
 * file span. The first body call commits the reply, and from then on status and header changes are
 * silently dropped. reset() opens the object again for the next request on the connection. A
 * FileSpan owns its descriptor and closes it when replaced.
 */
#include "http/response.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "text/ascii.h"

namespace http {

FileSpan& FileSpan::operator=(FileSpan&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten without this.
    close();
    // Leaving -1 behind gives the descriptor one owner, so it is closed once.
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void FileSpan::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  offset_ = 0;
  length_ = 0;
}

bool appendFileSpan(const FileSpan& span, std::string& out) {
  if (span.length() == 0) return true;
  if (!span.open()) return false;
  size_t start = out.size();
  out.resize(start + span.length());
  size_t filled = 0;
  while (filled < span.length()) {
    // pread takes an explicit offset and does not move the descriptor's own position.
    ssize_t n = ::pread(span.fd(), out.data() + start + filled, span.length() - filled,
                        static_cast<off_t>(span.offset() + filled));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ends before the span does. With 60 of 100 bytes available, out grows by
    // 60 and the result is false.
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  out.resize(start + filled);
  return filled == span.length();
}

void Response::setStatus(int status) {
  if (!committed_) status_ = status;
}

// The first match keeps its place and takes the new value; further headers of that name are
// erased.
void Response::setHeader(std::string_view name, std::string_view value) {
  if (committed_) return;
  bool replaced = false;
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (ascii::equalsIgnoreCase(it->first, name)) {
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
    if (ascii::equalsIgnoreCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void Response::write(std::string_view bytes) {
  // The body is sent ahead of the shared bytes or file, so text added now would land in front of
  // them.
  if ((file_.open() || shared_) && !bytes.empty()) {
    throw std::logic_error("reply bytes written after its file");
  }
  committed_ = true;
  body_ += bytes;
}

void Response::sendFile(FileSpan span) {
  committed_ = true;
  file_ = std::move(span);
}

void Response::sendShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length) {
  committed_ = true;
  shared_ = std::move(bytes);
  sharedOffset_ = offset;
  sharedLength_ = shared_ ? length : 0;
}

void Response::sendShared(std::shared_ptr<const std::string> bytes) {
  // The size is read before bytes is moved from, since the pointer is null afterwards.
  size_t length = bytes ? bytes->size() : 0;
  sendShared(std::move(bytes), 0, length);
}

void Response::reset() {
  status_ = 200;
  committed_ = false;
  headers_.clear();
  body_.clear();
  shared_.reset();
  sharedOffset_ = 0;
  sharedLength_ = 0;
  file_.close();
}

}  // namespace http
