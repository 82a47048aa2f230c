#include "http/exchange.h"

#include <boost/asio/buffer.hpp>

#include <exception>

#include "http/compression.h"
#include "http/wire.h"

namespace http {
namespace {

namespace beasthttp = boost::beast::http;

// Feeds the parser from rest until it holds the header block (headerOnly) or the whole
// message, consuming what it takes. False with ec set when the message is refused, and with ec
// clear when rest ends first: the client stopped sending in the middle of a request.
bool feed(wire::Parser& parser, std::string_view& rest, bool headerOnly,
          boost::system::error_code& ec) {
  while (!(headerOnly ? parser.is_header_done() : parser.is_done())) {
    if (rest.empty()) return false;
    size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == beasthttp::error::need_more) ec = {};
    if (ec) return false;
    if (used == 0) return false;  // what is left is not enough for the parser's next step
  }
  return true;
}

class Exchange {
 public:
  Exchange(const Router& router, const ServerLimits& limits) : router_(router), limits_(limits) {
    request_.remote = "in-memory";
  }

  std::string run(std::string_view rest, std::string* failure) {
    while (!rest.empty()) {
      wire::Parser parser;
      wire::applyLimits(parser, limits_);
      boost::system::error_code ec;
      if (!feed(parser, rest, true, ec)) return refuse(ec);
      if (int status = wire::framingRefusal(parser); status != 0) {
        request_.method.clear();
        wire::errorResponse(status, response_);
        return answerAndClose();
      }
      if (wire::expectsContinue(parser.get()) && !parser.is_done()) sent_ += wire::kContinue;
      if (!feed(parser, rest, false, ec)) return refuse(ec);

      auto& message = parser.get();
      bool keepAlive = message.keep_alive();
      bool http10 = message.version() == 10;
      if (!wire::fillRequest(message, request_)) {
        wire::errorResponse(400, response_);
        return answerAndClose();
      }
      response_.reset();
      try {
        router_.handle(request_, response_);
      } catch (const std::exception& e) {
        if (failure) *failure = e.what();
        return sent_;
      } catch (...) {
        if (failure) *failure = "unknown failure";
        return sent_;
      }
      // A file that ended before its promised length leaves the framing broken: close.
      if (!answer(keepAlive, http10) || !keepAlive) break;
    }
    return sent_;
  }

 private:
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
