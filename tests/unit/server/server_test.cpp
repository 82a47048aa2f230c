// The server on a real loopback socket: where handlers run, a handler that fails, and the
// in-memory exchange answering byte for byte as the server does.
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "../../support/free_port.h"
#include "http/exchange.h"
#include "http/reply.h"
#include "http/wire.h"

namespace {

// Handlers call this to put the name of the thread they run on into the reply. Linux caps thread
// names at 16 bytes with the terminator, so the buffer always has room.
std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Callers start the server on a detached thread, so the first attempts can come before it listens.
// 500 attempts with 10 ms pauses wait for about five seconds, then -1 reports failure. Each
// attempt takes a new socket, because the state of one whose connect failed is unspecified. The
// caller closes the descriptor it gets.
int connectTo(int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

enum class AfterSending { KeepOpen, StopSending };

// Sends request (then, with StopSending, shuts down the sending side as a client that has said
// all it will) and reads until the server closes the connection.
std::string roundTrip(int port, const std::string& request,
                      AfterSending after = AfterSending::KeepOpen) {
  int fd = connectTo(port);
  if (fd < 0) return "no connection";
  // The server may refuse a request and close while bytes are still being sent. Without
  // MSG_NOSIGNAL that would raise SIGPIPE and end the whole test process.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // A request that leaves the connection open would keep the server waiting for the next one and
  // the loop below waiting for the server. The half-close tells the server that no more input
  // comes, while replies can still arrive.
  if (after == AfterSending::StopSending) shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  // Zero means that the server closed and a negative value that the read failed. Either ends the
  // loop, and the bytes received until then are returned.
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  return reply;
}

// The Date header is the one part of a reply that depends on when it was made.
std::string withoutDates(const std::string& replies) {
  // The leading line end ties the match to the start of a header line, and [^\r]* stops before the
  // end of that line. Every reply in a pipelined series is rewritten, not just the first.
  static const std::regex date("\r\nDate: [^\r]*");
  return std::regex_replace(replies, date, "\r\nDate: -");
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Without a line end find returns npos, so the whole text comes back. An empty reply therefore
// gives an empty status line.
std::string statusLineOf(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n"));
}

// The 4 skips the blank line that ends the head. In a pipelined series the result also holds the
// later replies, since only the first head is cut off.
std::string bodyOf(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// One server serves all tests of this suite. The same router is also handed to http::serveBytes,
// so both ways of answering run the same handlers.
class ServerTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The routes, the static directory and the port
  // must all be in place before the thread starts, because the server reads them from there
  // without a lock in this code.
  static void SetUpTestSuite() {
    static http::Router& router = *new http::Router;  // outlives the server threads
    router_ = &router;
    // Registered without a RunOn argument, so its reply shows where handlers run by default. The
    // next route differs only in asking for a worker.
    router.add("GET", "/inline",
               [](http::Context& ctx) { http::textReply(ctx, 200, threadName()); });
    router.add(
        "GET", "/worker", [](http::Context& ctx) { http::textReply(ctx, 200, threadName()); },
        http::RunOn::Worker);
    router.add("GET", "/hello", [](http::Context& ctx) { http::textReply(ctx, 200, "hello"); });
    // Returning the body makes framing visible: chunks joined wrongly or a length misread would
    // change the reply.
    router.add("POST", "/echo",
               [](http::Context& ctx) { http::textReply(ctx, 200, ctx.request.body); });
    router.add("GET", "/throws",
               [](http::Context&) -> void { throw std::runtime_error("handler broke"); });
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir holds
    // the real directory name afterwards.
    std::string dir = (std::filesystem::temp_directory_path() / "quillon-server-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is served. It holds 18 bytes: the range 7-10 used below selects "file", and a range from 99
    // starts past the end.
    std::ofstream(dir + "/a.txt") << "static file bytes\n";
    router.mountStatic("/static", dir);
    port_ = test_support::freePort();
    // The server has no shutdown path; it ends with the test process.
    std::thread([] {
      // Nothing is captured: port_ and router are static, so they stay valid after this function
      // returns and the thread runs on.
      http::listenAndServe("127.0.0.1:" + std::to_string(port_), router);
    }).detach();
  }

  static const http::Router& router() { return *router_; }

  // Connection: close makes the server end the connection after its reply, which lets roundTrip
  // finish without a half-close.
  static std::string get(const std::string& path) {
    return roundTrip(port_, "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }

  static inline int port_ = 0;
  static inline const http::Router* router_ = nullptr;
};

// Each handler replies with its own thread's name, so the two bodies show directly which kind of
// thread ran it.
TEST_F(ServerTest, WorkerRoutesLeaveTheIoThreads) {
  EXPECT_EQ(bodyOf(get("/inline")), "quillon-io");
  EXPECT_EQ(bodyOf(get("/worker")), "quillon-worker");
}

TEST_F(ServerTest, AFailingHandlerClosesOnlyItsConnection) {
  // The capture redirects the stderr of the whole process, so it also catches what the server's
  // threads write. Reading it right after the reply relies on the failure being logged before the
  // connection closes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("/throws"), "");  // closed without a reply
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("GET /throws"), std::string::npos) << logged;
  EXPECT_NE(logged.find("handler broke"), std::string::npos) << logged;
  // The service goes on.
  EXPECT_EQ(bodyOf(get("/inline")), "quillon-io");
}

TEST_F(ServerTest, TheInMemoryExchangeAnswersAsTheServerDoes) {
  // Hides the fixture's get inside this test. It asks for no close, so when it follows another
  // request, its reply shows whether the connection survived that request.
  const std::string get = "GET /hello HTTP/1.1\r\nHost: t\r\n\r\n";
  // Order matters at two places: index 2, the request that stops halfway, and the last entry, the
  // throwing handler, are picked out again below the loop.
  const std::string cases[] = {
      get + get,  // pipelined
      get + "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n" + get,
      get + "GET /inl",                     // stops mid-request
      "GET /hello HTTP/1.0\r\n\r\n" + get,  // 1.0 closes
      "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + get,
      "HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\n" + get,
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" + get,
      "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n" +
          get,
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "GET /hello HTTP/1.1\r\n\r\n" + get,  // no Host
      "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n" + get,            // bad escape
      "GET /hello HTTP/1.1\nHost: t\n\n" + get,                // bare LF
      "GET /hello HTTP/1.1\r\nHost: t\r\nX: a\r\n b\r\n\r\n",  // folded line
      "GET  /hello HTTP/1.1\r\nHost: t\r\n\r\n",               // bad request line
      "GET /hello HTTP/1.1\r\nHost: t\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\nab",
      "GET /missing HTTP/1.1\r\nHost: t\r\n\r\nGET /hello/ HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET /static/a.txt HTTP/1.1\r\nHost: t\r\n\r\n" + get,  // a file span
      "HEAD /static/a.txt HTTP/1.1\r\nHost: t\r\n\r\n" + get,
      "GET /static/a.txt HTTP/1.1\r\nHost: t\r\nRange: bytes=7-10\r\n\r\n" + get,
      "GET /static/a.txt HTTP/1.1\r\nHost: t\r\nRange: bytes=99-\r\n\r\n" + get,
      "GET /static/a.txt HTTP/1.0\r\n\r\n" + get,
      "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nhi\r\n0\r\n\r\n" +
          get,
      // The header block counts whole, however small its fields; trailers count as it does.
      "GET /hello HTTP/1.1\r\nHost: t\r\n" + repeated("X:\r\n", 16383) + "\r\n" + get,
      "GET /hello HTTP/1.1\r\nHost: t\r\n" + repeated("X:\r\n", 16384) + "\r\n" + get,
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX: " +
          std::string(65500, 't') + "\r\n\r\n" + get,
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX: " +
          std::string(65534, 't') + "\r\n\r\n" + get,
      "GET /missing HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
          repeated("T: v\r\n", 12000) + "\r\n" + get,
      "GET /throws HTTP/1.1\r\nHost: t\r\n\r\n" + get,
  };
  testing::internal::CaptureStderr();  // the failing handler's line
  for (const std::string& input : cases) {
    // Many of these inputs leave the connection open, so the half-close is what makes the server
    // finish and the read end.
    std::string overSocket = roundTrip(port_, input, AfterSending::StopSending);
    std::string inMemory = http::serveBytes(input, router());
    // The two replies may be made in different seconds, hence the dates are masked. Some inputs
    // exceed 64 KiB, so a failure prints only the first 200 bytes.
    EXPECT_EQ(withoutDates(inMemory), withoutDates(overSocket)) << input.substr(0, 200);
  }
  // The text is dropped, but the call is needed: GoogleTest allows one stderr capture at a time,
  // and a later test starts its own.
  testing::internal::GetCapturedStderr();
  // The server's answers differ between these cases, so the comparison above compares something.
  EXPECT_EQ(http::serveBytes(cases[2], router()).find("HTTP/1.1 200 OK"), 0u);
  std::string failure;
  // The throwing request comes first in this input, so the empty result shows that the valid
  // request after it is not answered either. The exception's text arrives through the last
  // argument.
  EXPECT_EQ(http::serveBytes(std::end(cases)[-1], router(), {}, &failure), "");
  EXPECT_EQ(failure, "handler broke");
}

// The limits of the cases above, exactly at and past them.
TEST_F(ServerTest, HeaderBlocksAndTrailersAreBoundedWhole) {
  const std::string head = "GET /hello HTTP/1.1\r\nHost: t\r\n";
  // A block of exactly 64 KiB is read; one byte more is refused.
  std::string exact = head + repeated("X:\r\n", 16000) + "Y:" + std::string(1500, 'y') + "\r\n\r\n";
  // The head is 30 bytes, the 16000 short fields take 64000, "Y:" takes 2, its value 1500 and the
  // final line ends 4, together 65536.
  ASSERT_EQ(exact.size(), 64u * 1024);
  EXPECT_EQ(statusLineOf(http::serveBytes(exact, router())), "HTTP/1.1 200 OK");
  std::string over = exact;
  // The letter goes in front of the first "X:", making it "ZX:". The request stays well formed and
  // is just one byte longer, so only its size can cause the refusal.
  over.insert(head.size(), "Z");
  EXPECT_EQ(statusLineOf(http::serveBytes(over, router())),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // No half-close here: roundTrip returns only once the server closes by itself, so this also
  // shows that the refusal ends the connection.
  EXPECT_EQ(statusLineOf(roundTrip(port_, over)), "HTTP/1.1 431 Request Header Fields Too Large");
  // The last chunk with its trailer and the line ends around them: up to 64 KiB.
  const std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi";
  // The line end after "hi", the "0" line and "X: " make 8 bytes and the two final line ends 4,
  // which is where the 12 comes from: 8 + 65524 + 4 = 65536.
  const std::string trailerFits = "\r\n0\r\nX: " + std::string(64 * 1024 - 12, 't') + "\r\n\r\n";
  ASSERT_EQ(trailerFits.size(), 64u * 1024);
  EXPECT_EQ(http::serveBytes(chunked + trailerFits, router()).find("HTTP/1.1 200 OK"), 0u);
  // An accepted request leaves the connection open, so this call needs the half-close that the
  // refused one below does without.
  EXPECT_EQ(
      roundTrip(port_, chunked + trailerFits, AfterSending::StopSending).find("HTTP/1.1 200 OK"),
      0u);
  // One more byte of value than above, 65537 in all.
  const std::string trailerOver = "\r\n0\r\nX: " + std::string(64 * 1024 - 11, 't') + "\r\n\r\n";
  EXPECT_EQ(statusLineOf(roundTrip(port_, chunked + trailerOver)),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(statusLineOf(http::serveBytes(chunked + trailerOver, router())),
            "HTTP/1.1 431 Request Header Fields Too Large");
}

// What a connection's coroutine throws (here Beast's field storage, which holds no value of
// 64 KiB, under a header limit raised past it) ends that connection alone.
TEST(ContainmentTest, AThrowingParserClosesOnlyItsConnection) {
  static http::Router& router = *new http::Router;  // outlives the server threads
  router.add("GET", "/hello", [](http::Context& ctx) { http::textReply(ctx, 200, "hello"); });
  int port = test_support::freePort();
  http::ServerLimits limits;
  // At 256 KiB the 70000-byte trailer value passes the size check and reaches the field storage,
  // where the exception arises. Under the default limit it would be refused with 431 before that.
  limits.headerBytes = size_t{256} * 1024;
  // The detached thread outlives this test, so the port and limits are copied into it. The router
  // is static and needs no capture.
  std::thread([port, limits] {
    http::listenAndServe("127.0.0.1:" + std::to_string(port), router, limits);
  }).detach();
  const std::string trailer =
      "GET /hello HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "0\r\nX: " +
      std::string(70000, 't') + "\r\n\r\n";
  const std::string hello = "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  testing::internal::CaptureStderr();
  // Each failing connection is followed by a good one, so a server that stopped after a failure
  // would be noticed at once, and repeating it shows that failures do not add up.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(roundTrip(port, trailer, AfterSending::StopSending), "");
    EXPECT_EQ(bodyOf(roundTrip(port, hello)), "hello");
  }
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[ERROR] Connection from 127.0.0.1:"), std::string::npos) << logged;
  EXPECT_NE(logged.find("field value too large; connection closed"), std::string::npos) << logged;
  // The in-memory exchange ends the same way.
  std::string failure;
  // Here the good request follows on the same connection, unlike in the loop above, and so gets no
  // reply.
  EXPECT_EQ(http::serveBytes(trailer + hello, router, limits, &failure), "");
  EXPECT_EQ(failure, "field value too large");
}

// Every status the service sends goes out with its standard reason phrase.
TEST(ReasonPhraseTest, EveryStatusTheServiceSendsHasItsPhrase) {
  // The phrases for 413 and 416 are the older HTTP/1.1 wordings. Clients see this text, so
  // changing a phrase has to be done here too.
  const std::pair<int, const char*> statuses[] = {
      {100, "Continue"},
      {200, "OK"},
      {202, "Accepted"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {413, "Request Entity Too Large"},
      {416, "Requested Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {503, "Service Unavailable"},
  };
  for (const auto& [status, phrase] : statuses) {
    http::Response response;
    response.setStatus(status);
    std::string head;
    http::wire::serializeHead(response, true, false, head);
    EXPECT_EQ(statusLineOf(head), "HTTP/1.1 " + std::to_string(status) + " " + phrase);
  }
  // A code without a phrase of its own gets this fallback instead of an empty phrase.
  EXPECT_EQ(http::wire::reasonPhrase(299), "Unknown Status");
}

// Requests whose framing cannot be trusted get one reply, which closes the connection, and
// nothing after them on the connection is read as a request.
TEST(FramingTest, UntrustedFramingIsRefusedAndCloses) {
  http::Router router;
  router.add("POST", "/echo",
             [](http::Context& ctx) { http::textReply(ctx, 200, ctx.request.body); });
  // The body doubles as a marker: the word "next" can appear in the output only if this second
  // request was read and echoed.
  const std::string next = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nnext";
  // Some of the HTTP/1.0 requests ask for keep-alive, so that the closing must come from their
  // framing and not from the version's default.
  struct Case {
    std::string request;
    std::string statusLine;
  } cases[] = {
      {"POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nhi\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nhi",
       "HTTP/1.1 400 Bad Request"},
      {"POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"POST /echo HTTP/1.1\r\nHost: t\r\nHost: u\r\nContent-Length: 2\r\n\r\nhi",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string sent = withoutDates(http::serveBytes(c.request + next, router));
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), c.statusLine);
    EXPECT_NE(sent.find("\r\nConnection: close\r\n"), std::string::npos);
    // Searching from offset 1 skips the status line at the start, so a hit would be a second
    // reply.
    EXPECT_EQ(sent.find("HTTP/1.1 ", 1), std::string::npos);  // one reply only
    EXPECT_EQ(sent.find("next"), std::string::npos);
  }
  // The same requests framed plainly are served, and the connection goes on.
  for (std::string plain :
       {"POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi",
        "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\nhi\r\n0\r\n\r\n"}) {
    std::string sent = http::serveBytes(plain + next, router);
    EXPECT_EQ(sent.find("HTTP/1.1 200 OK"), 0u) << plain;
    // The blank line directly before the word shows that it is the body of the second reply, not
    // left-over bytes in the first.
    EXPECT_NE(sent.find("\r\n\r\nnext"), std::string::npos) << plain;
  }
}

// These calls run on the test's own thread, so each address must be refused before serving starts;
// an accepted one would block the test. 70000 fails because ports end at 65535.
TEST(ListenTest, UnusableAddressesFailWithTheirReason) {
  http::Router router;
  struct Case {
    const char* address;
    const char* reason;
  } cases[] = {
      {"::1:80", "too many colons in address"},
      {"127.0.0.1:http", "unknown port http"},
      {"127.0.0.1:70000", "unknown port 70000"},
      {"[::1:80", "missing ']' in address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::listenAndServe(c.address, router).error(),
              std::string("listen tcp ") + c.address + ": " + c.reason);
  }
}

}  // namespace
