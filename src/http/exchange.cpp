#include "http/exchange.h"

#include <boost/asio/buffer.hpp>

#include <exception>

#include "http/compression.h"
#include "http/wire.h"

namespace http {
namespace {

namespace beasthttp = boost::beast::http;

// Feeds the parser from rest until it holds the header block (headerOnly) or the whole
// message, consuming what it takes, as the server's reading does. False with ec set when the
// message is refused, and with ec clear when rest ends first: the client stopped sending in
// the middle of a request.
bool feed(wire::Parser& parser, wire::Progress& progress, std::string_view& rest, bool headerOnly,
          const ServerLimits& limits, boost::system::error_code& ec) {
  for (;;) {
    // The server holds no more than this received and unparsed.
    std::string_view held = rest.substr(0, wire::unparsedLimit(limits));
    bool allSent = held.size() == rest.size();
    rest.remove_prefix(wire::parse(parser, progress, held, headerOnly, limits, ec));
    if (ec != beasthttp::error::need_more) return !ec;
    if (allSent) {
      ec = {};
      return false;
    }
  }
}

class Exchange {
 public:
  // No socket, so no peer: the per-client limits count its requests as an unknown client's.
  Exchange(const Router& router, const ServerLimits& limits) : router_(router), limits_(limits) {}

  // Whatever fails on the way (the parser, a handler, an allocation) ends the exchange where it
  // stands, as it ends the server's connection and nothing else.
  std::string run(std::string_view rest, std::string* failure) {
    try {
      return serve(rest);
    } catch (const std::exception& e) {
      if (failure) *failure = e.what();
    } catch (...) {
      if (failure) *failure = "unknown failure";
    }
    return sent_;
  }

 private:
  std::string serve(std::string_view rest) {
    while (!rest.empty()) {
      wire::Parser parser;
      wire::applyLimits(parser, limits_);
      wire::Progress progress;
      boost::system::error_code ec;
      if (!feed(parser, progress, rest, true, limits_, ec)) return refuse(ec);
      if (int status = wire::framingRefusal(parser); status != 0) {
        request_.method.clear();
        wire::errorResponse(status, response_);
        return answerAndClose();
      }
      if (wire::expectsContinue(parser.get()) && !parser.is_done()) sent_ += wire::kContinue;
      if (!feed(parser, progress, rest, false, limits_, ec)) return refuse(ec);

      auto& message = parser.get();
      bool keepAlive = message.keep_alive();
      bool http10 = message.version() == 10;
      if (!wire::fillRequest(message, request_)) {
        wire::errorResponse(400, response_);
        return answerAndClose();
      }
      response_.reset();
      router_.handle(request_, response_);
      // A file that ended before its promised length leaves the framing broken: close.
      if (!answer(keepAlive, http10) || !keepAlive) break;
    }
    return sent_;
  }

  // Appends the reply; false when its file could not be sent whole.
  bool answer(bool keepAlive, bool http10) {
    compressReply(request_, response_);
    wire::serializeHead(response_, keepAlive, http10, head_);
    sent_ += head_;
    bool whole = true;
    if (wire::sendsBody(request_.method, response_)) {
      sent_ += response_.body();
      sent_ += response_.shared();
      whole = appendFileSpan(response_.file(), sent_);
    }
    response_.closeFile();
    return whole;
  }

  const std::string& answerAndClose() {
    answer(false, false);
    return sent_;
  }

  const std::string& refuse(const boost::system::error_code& ec) {
    int status = ec ? wire::statusForReadError(ec) : 0;
    if (status == 0) return sent_;
    request_.method.clear();
    wire::errorResponse(status, response_);
    return answerAndClose();
  }

  const Router& router_;
  const ServerLimits& limits_;
  Request request_;
  Response response_;
  std::string head_;
  std::string sent_;
};

}  // namespace

std::string serveBytes(std::string_view received, const Router& router, const ServerLimits& limits,
                       std::string* failure) {
  return Exchange(router, limits).run(received, failure);
}

}  // namespace http
