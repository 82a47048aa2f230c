/*
 * Sends a finished Response over the socket by one of two paths. A reply with a file span sends
 * head and body first, then has the kernel copy the file straight to the socket; others go out in
 * one gathered write. Socket errors come back as Sent::Failed, not as exceptions, and the file is
 * closed in either case.
 */
#include "http/reply_writer.h"

#include <boost/asio/write.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "http/compression.h"
#include "http/wire.h"

namespace http {
namespace {

// The most one sendfile call is asked for; the socket's free buffer space bounds it anyway.
constexpr size_t kSendfileChunk = size_t{1024} * 1024;

// MSG_MORE holds the head back until the file's first bytes join it, as one packet.
asio::awaitable<bool> writeHeadBeforeFile(tcp::socket& socket, const std::string& head) {
  size_t written = 0;
  // One send may take only part of the head, so it goes on from what was written.
  while (written < head.size()) {
    auto [ec, n] = co_await socket.async_send(
        asio::buffer(head.data() + written, head.size() - written), MSG_MORE, kNoThrow);
    if (ec) co_return false;
    written += n;
  }
  co_return true;
}

asio::awaitable<Sent> sendFileSpan(tcp::socket& socket, const FileSpan& span) {
  error_code ec;
  // sendfile is called directly, so the descriptor itself must be non-blocking: a full socket
  // buffer then gives EAGAIN instead of holding up the thread.
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) co_return Sent::Failed;
  auto offset = static_cast<off_t>(span.offset());
  std::uint64_t left = span.length();
  while (left > 0) {
    size_t chunk = left < kSendfileChunk ? static_cast<size_t>(left) : kSendfileChunk;
    // Moves offset on by what it sent, so only left needs counting here.
    ssize_t n = ::sendfile(socket.native_handle(), span.fd(), &offset, chunk);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return Sent::FileCutShort;  // the file shrank since its size was taken
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return Sent::Failed;
    // The client has yet to drain the buffer; the coroutine sleeps until there is room, then tries
    // the same offset again.
    auto [waitEc] = co_await socket.async_wait(tcp::socket::wait_write, kNoThrow);
    if (waitEc) co_return Sent::Failed;
  }
  co_return Sent::Whole;
}

}  // namespace

asio::awaitable<Sent> writeReply(tcp::socket& socket, const Request& request, Response& response,
                                 std::string& head, bool keepAlive, bool http10) {
  // Comes before the head is serialized, so that the head describes the reply as compression
  // leaves it.
  compressReply(request, response);
  wire::serializeHead(response, keepAlive, http10, head);
  bool withBody = wire::sendsBody(request.method, response);
  Sent sent = Sent::Failed;
  if (withBody && response.file().length() > 0) {
    head += response.body();
    if (co_await writeHeadBeforeFile(socket, head))
      sent = co_await sendFileSpan(socket, response.file());
  } else {
    std::string_view shared = response.shared();
    // The buffers only point into head and response, which must stay unchanged until the write
    // completes.
    std::array<asio::const_buffer, 3> buffers{
        asio::buffer(head), withBody ? asio::buffer(response.body()) : asio::const_buffer(),
        withBody ? asio::buffer(shared.data(), shared.size()) : asio::const_buffer()};
    auto [ec, n] = co_await asio::async_write(socket, buffers, kNoThrow);
    (void)n;
    if (!ec) sent = Sent::Whole;
  }
  response.closeFile();
  co_return sent;
}

}  // namespace http
