/*
 * Alternates between parsing what the buffer holds and reading more from the socket, until the
 * parser is satisfied, fails or the connection ends. Parsed bytes leave the buffer at once; the
 * rest stays for the next call.
 */
#include "http/request_reader.h"

#include <algorithm>

namespace http {
namespace {

// The most one read asks the socket for.
constexpr size_t kReadChunk = size_t{64} * 1024;

}  // namespace

asio::awaitable<error_code> readRequest(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                        wire::Parser& parser, wire::Progress& progress,
                                        bool untilHeader, const ServerLimits& limits) {
  namespace beasthttp = boost::beast::http;
  // Parsing comes first because an earlier read may have left bytes of this request in the buffer;
  // waiting on the socket for them could stall.
  for (;;) {
    error_code ec;
    auto held = buffer.data();
    buffer.consume(wire::parse(parser, progress,
                               {static_cast<const char*>(held.data()), held.size()}, untilHeader,
                               limits, ec));
    // Success leaves here too, as an empty ec.
    if (ec != beasthttp::error::need_more) co_return ec;
    // Never full here: parse answers buffer_overflow when it is.
    size_t room = std::min(kReadChunk, buffer.max_size() - buffer.size());
    auto [readEc, n] = co_await socket.async_read_some(buffer.prepare(room), kNoThrow);
    buffer.commit(n);
    if (readEc == asio::error::eof) {
      co_return parser.got_some() ? beasthttp::error::partial_message
                                  : beasthttp::error::end_of_stream;
    }
    if (readEc) co_return readEc;
  }
}

}  // namespace http
