// The router and the reply writer without sockets.
#include "http/router.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "http/cors.h"
#include "http/reply.h"

namespace {

// Drives the router in memory: a request is built from a method and a target, handled, and the
// finished response is inspected. The fixture registers a counting middleware, the CORS middleware
// and a few small routes, so the counter and the allowance headers tell whether a request passed
// through the middlewares or was answered before them, as redirects are. The last two tests leave
// the router out and check the reply writers, cookie lookup and decoding directly.
http::Request makeRequest(std::string method, std::string target) {
  http::Request request;
  request.method = std::move(method);
  request.target = target;
  // The result is dereferenced unchecked, so targets given here must start with a slash;
  // splitTarget returns nothing for "no-slash".
  auto split = http::splitTarget(target);
  request.path = split->first;
  request.query = split->second;
  return request;
}

// GoogleTest builds a new fixture for each test, so routes added in one test do not reach another
// and middlewareRuns starts at 0.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // Registered first, so it counts OPTIONS requests as well, before the CORS middleware answers
    // them. Returning true lets the request go on.
    router.use([this](http::Context&) {
      ++middlewareRuns;
      return true;
    });
    // Every origin allowed, so that the allowance headers show where the middleware ran.
    router.use([this](http::Context& ctx) { return http::handleCors(ctx, cors); });
    router.add("GET", "/page", [](http::Context& ctx) { http::textReply(ctx, 200, "page"); });
    router.add("POST", "/api/thing", [](http::Context& ctx) {
      http::textReply(ctx, 201, "first");
      // A later reply after the status was sent only appends its body.
      http::textReply(ctx, 500, " then more");
    });
    // Sets a status but sends nothing, which leaves it to the router to commit the reply.
    router.add("GET", "/silent", [](http::Context& ctx) { ctx.response.setStatus(202); });
  }

  // Each call gets a response of its own, so headers from one request cannot show up in the checks
  // of the next.
  http::Response run(std::string method, std::string target) {
    http::Request request = makeRequest(std::move(method), std::move(target));
    http::Response response;
    router.handle(request, response);
    return response;
  }

  http::CorsOrigins cors = http::CorsOrigins::parse("*").value();
  http::Router router;
  int middlewareRuns = 0;
};

TEST_F(RouterTest, RoutesRunTheMiddlewaresThenTheHandler) {
  http::Response response = run("GET", "/page");
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.body(), "page");
  EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(middlewareRuns, 1);
}

// The handler's second reply asks for 500, but 201 has already been sent, so only its text is
// added.
TEST_F(RouterTest, ALaterReplyOnlyAppendsItsBody) {
  http::Response response = run("POST", "/api/thing");
  EXPECT_EQ(response.status(), 201);
  EXPECT_EQ(response.body(), "first then more");
}

TEST_F(RouterTest, AHandlerThatWritesNothingSendsItsStatus) {
  http::Response response = run("GET", "/silent");
  EXPECT_EQ(response.status(), 202);
  EXPECT_TRUE(response.committed());
  EXPECT_EQ(response.body(), "");
}

// GET gets 301, while POST gets 307, which obliges the client to repeat the same method and body
// at the new place. The query is carried over, even a bare "?x".
TEST_F(RouterTest, TrailingSlashRedirectsRunNoMiddleware) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/page/", 301, "/page"},
      {"GET", "/page/?a=b", 301, "/page?a=b"},
      {"POST", "/api/thing/", 307, "/api/thing"},
      {"POST", "/api/thing/?x", 307, "/api/thing?x"},
  };
  for (const Case& c : cases) {
    http::Response response = run(c.method, c.target);
    EXPECT_EQ(response.status(), c.status) << c.target;
    EXPECT_EQ(response.header("Location"), c.location) << c.target;
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin")) << c.target;
  }
  EXPECT_EQ(middlewareRuns, 0);
}

TEST_F(RouterTest, RedirectsEscapeTheQueryAsTheDirectoryRedirectDoes) {
  // The query stays as sent except for bytes that cannot stand in a header.
  std::string dir = (std::filesystem::temp_directory_path() / "quillon-router-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so from here on dir holds the name of the directory made.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::filesystem::create_directory(std::filesystem::path(dir) / "d");
  // Mounted so that "/static/d", a directory asked for without its slash, redirects as well. This
  // one adds a slash where the route redirect removes one, but both must escape the query alike.
  router.mountStatic("/static", dir);
  struct Case {
    // Controls, blanks, DEL and bytes from 0x80 up become %XX, so "\r\n" turns into %0D%0A and
    // cannot start a new header line. A percent sign passes unchanged, which keeps %C3%A9 from
    // becoming %25C3%25A9.
    std::string query, location;
  } cases[] = {
      {"a=b", "a=b"},
      {"q=%C3%A9&x=%2F", "q=%C3%A9&x=%2F"},  // escapes as sent are kept, not doubled
      {"q=\xc3\xa9", "q=%C3%A9"},
      {"\x80\xff", "%80%FF"},
      {"a=\x7f", "a=%7F"},
      {"a b\tc", "a%20b%09c"},
      {"\r\n", "%0D%0A"},
      {"x?y/z:@!$'()*+,;=~", "x?y/z:@!$'()*+,;=~"},
  };
  for (const Case& c : cases) {
    http::Response page = run("GET", "/page/?" + c.query);
    EXPECT_EQ(page.status(), 301) << c.query;
    EXPECT_EQ(page.header("Location"), "/page?" + c.location) << c.query;
    http::Response directory = run("GET", "/static/d?" + c.query);
    EXPECT_EQ(directory.status(), 301) << c.query;
    EXPECT_EQ(directory.header("Location"), "/static/d/?" + c.location) << c.query;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(RouterTest, UnmatchedRequestsRunTheMiddlewaresAndGet404) {
  // Paths match in exact letter case, and a known path with another method is 404 too.
  // "/api/thing/" is redirected for POST only, so PUT gets no redirect.
  for (auto [method, target] : {std::pair{"GET", "/nope"},
                                {"POST", "/page"},
                                {"GET", "/Page"},
                                {"PUT", "/api/thing/"},
                                {"GET", "/"}}) {
    http::Response response = run(method, target);
    EXPECT_EQ(response.status(), 404) << target;
    EXPECT_EQ(response.body(), "404 page not found") << target;
    EXPECT_EQ(response.header("Content-Type"), "text/plain") << target;
    EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "*") << target;
  }
  // One run for each of the five requests.
  EXPECT_EQ(middlewareRuns, 5);
}

TEST_F(RouterTest, OptionsIsAnsweredByTheCorsMiddleware) {
  // "/nope" has no route and still gets 200, because the middleware answers before the router's
  // 404.
  for (const char* target : {"/page", "/nope", "/api/thing"}) {
    http::Response response = run("OPTIONS", target);
    EXPECT_EQ(response.status(), 200) << target;
    EXPECT_EQ(response.body(), "") << target;
    EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "*") << target;
  }
}

TEST(ReplyTest, JsonRepliesAreCompactAndEscaped) {
  http::Request request = makeRequest("POST", "/");
  http::Response response;
  http::Context ctx(request, response);
  http::jsonReply(ctx, 200, {{"password", "bcrypt:$2a$10$<x>&\"\\\n\xff"}});
  EXPECT_EQ(response.body(),
            "{\"password\":\"bcrypt:$2a$10$\\u003cx\\u003e\\u0026\\\"\\\\\\n\\ufffd\"}");
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");

  http::Response invalid;
  http::Context other(request, invalid);
  http::invalidJsonReply(other);
  EXPECT_EQ(invalid.status(), 400);
  EXPECT_EQ(invalid.body(), R"({"error":"Invalid JSON"})");
}

TEST(RequestTest, CookiesAndDecoding) {
  http::Request request;
  // Two header fields in different letter case, searched in order as one list: "a" is in both and
  // the first value, 1, wins. The quotes around true are not part of the value.
  request.headers = {{"cookie", "a=1; loggedin=\"true\"; bad=x\\y"}, {"Cookie", "bad=ok; a=2"}};
  EXPECT_EQ(request.cookie("a"), "1");
  EXPECT_EQ(request.cookie("loggedin"), "true");
  EXPECT_EQ(request.cookie("bad"), "ok");  // the value with a backslash is skipped
  EXPECT_FALSE(request.cookie("none"));

  EXPECT_EQ(http::decodeQueryComponent("a+b%20c"), "a b c");
  // A plus sign means a blank only in a query; in a path it stays as it is.
  EXPECT_EQ(http::decodePath("a+b%2F"), "a+b/");
  EXPECT_FALSE(http::decodePath("%"));
  EXPECT_FALSE(http::decodePath("%4"));
  EXPECT_FALSE(http::decodePath("%zz"));
  EXPECT_FALSE(http::splitTarget("no-slash"));
}

}  // namespace
