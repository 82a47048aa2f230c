// Which origins may read the service's replies: the setting, origin matching and the headers.
#include "http/cors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Checks the path from the text of the CORS setting to the headers on a reply. normalizeOrigin
// brings one origin to a comparable form or says why it is none; CorsOrigins::parse applies such
// rules to a whole setting and quotes the faulty entry in its error; handleCors then decides from
// the parsed setting and the request's Origin which headers to set and whether the request goes on
// to a handler. The error texts are compared word for word, so a change of wording has to be made
// here too.
constexpr const char* kWant = " (want scheme://host[:port], e.g. https://www.example.org)";

// Two spellings of one origin must end as the same text, since origins are matched in this form.
// The port is read as a number, so 08443 becomes 8443, and it is dropped only when it is the
// scheme's own: 443 goes with https but stays with http.
TEST(NormalizeOrigin, LowersSchemeAndHostAndDropsTheDefaultPort) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"https://www.example.org", "https://www.example.org"},
      {"HTTPS://WWW.Example.ORG", "https://www.example.org"},
      {"https://example.org:443", "https://example.org"},
      {"http://example.org:80", "http://example.org"},
      {"http://example.org:443", "http://example.org:443"},  // not http's own port
      {"https://example.org:08443", "https://example.org:8443"},
      {"http://127.0.0.2:8080", "http://127.0.0.2:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[FE80::1]", "http://[fe80::1]"},
      {"chrome-extension://abcdef", "chrome-extension://abcdef"},
  };
  for (const auto& c : cases) {
    auto normalized = http::normalizeOrigin(c.text);
    // The error is streamed only when the assertion fails, which is when there is one to read.
    ASSERT_TRUE(normalized) << c.text << ": " << normalized.error();
    EXPECT_EQ(*normalized, c.normalized) << c.text;
  }
}

TEST(NormalizeOrigin, RefusesWhatIsNotAnOrigin) {
  const std::string notOrigin = std::string("is not an origin") + kWant;
  const std::string noHost = std::string("has no valid host") + kWant;
  const std::string path = "has a path, query or fragment (an origin has none, not even \"/\")";
  // Shared by the rows for 0, 65536, "80a" and "-1": both ends of the range, trailing letters and
  // a sign.
  const std::string badPort = "has a bad port (want 1 to 65535)";
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"example.org", notOrigin},  // no scheme
      {"://example.org", notOrigin},
      {"1http://example.org", notOrigin},
      {"null", notOrigin},  // what sandboxed pages and files send
      {"https://example.org/", path},
      {"https://example.org/login", path},
      {"https://example.org?a=1", path},
      {"https://example.org#top", path},
      {"https://ann@example.org", "has a user name (an origin has none)"},
      {"https://", noHost},
      {"https://:8080", noHost},
      {"https://exa mple.org", noHost},
      {"https://ex\xc3\xa4mple.org", noHost},  // an international name goes in its xn-- form
      {"http://[::1", noHost},
      {"http://[example]", noHost},
      {"http://[::1]8080", noHost},
      {"https://example.org:", "has an empty port"},
      {"http://[::1]:", "has an empty port"},
      {"https://example.org:0", badPort},
      {"https://example.org:65536", badPort},
      {"https://example.org:80a", badPort},
      {"https://example.org:-1", badPort},
  };
  for (const auto& c : cases) {
    auto normalized = http::normalizeOrigin(c.text);
    // ASSERT, not EXPECT, because the next line reads the error, which is there only if the text
    // was refused.
    ASSERT_FALSE(normalized) << c.text << " gave " << *normalized;
    EXPECT_EQ(normalized.error(), c.error) << c.text;
  }
}

// Empty, "none" in any letter case and "*" are read as whole settings, the last with blanks around
// it. In a list, blanks and tabs around an entry are dropped and a repeated origin is accepted,
// but an empty entry is refused, also after a last comma.
TEST(CorsOrigins, ReadsTheSetting) {
  const struct {
    const char* text;
    std::optional<std::string> error;  // nullopt: read
  } cases[] = {
      {"", std::nullopt},
      {"none", std::nullopt},
      {"NONE", std::nullopt},
      {" * ", std::nullopt},
      {"https://a.example, http://b.example:8080,\thttps://a.example", std::nullopt},
      {"https://a.example,,https://b.example", "an empty entry (separate entries with one comma)"},
      {"https://a.example,", "an empty entry (separate entries with one comma)"},
      {"*,https://a.example", "\"*\" stands alone (it allows every origin)"},
      {"https://a.example https://b.example",  // a missing comma
       std::string("\"https://a.example https://b.example\" has a path, "
                   "query or fragment (an origin has none, not even \"/\")")},
      {"https://a.example/",
       "\"https://a.example/\" has a path, query or "
       "fragment (an origin has none, not even \"/\")"},
      {"a.example", std::string("\"a.example\" is not an origin") + kWant},
  };
  for (const auto& c : cases) {
    auto origins = http::CorsOrigins::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(origins) << c.text << ": " << origins.error();
    } else {
      ASSERT_FALSE(origins) << c.text;
      EXPECT_EQ(origins.error(), *c.error) << c.text;
    }
  }
}

// The headers a reply gets, for each setting and request.
TEST(HandleCors, AllowsOnlyWhatTheSettingSays) {
  // The blank after the comma is not part of the second origin, which the rows below match without
  // it.
  constexpr const char* kList = "https://pages.example, http://127.0.0.2:8080";
  const struct {
    const char* setting;
    const char* method;
    // nullopt sends no Origin header at all, while "" sends one with an empty value. With a list
    // set, neither is allowed.
    std::optional<std::string> origin;
    // Expected headers; nullopt: absent.
    std::optional<std::string> allowOrigin, allowHeaders, allowMethods, vary;
  } cases[] = {
      // By default nothing is allowed, preflight or not, with or without an Origin.
      {"", "POST", "https://evil.example", {}, {}, {}, {}},
      {"", "OPTIONS", "https://evil.example", {}, {}, {}, {}},
      {"", "GET", std::nullopt, {}, {}, {}, {}},
      // Any origin: the wildcard headers on every reply, as without the setting before.
      {"*", "POST", std::nullopt, "*", "*", "*", {}},
      {"*", "OPTIONS", "https://evil.example", "*", "*", "*", {}},
      // A list: a listed origin is echoed as sent, with what the pages' requests need.
      {kList, "POST", "https://pages.example", "https://pages.example", "Content-Type",
       "POST, GET, OPTIONS", "Origin"},
      {kList, "OPTIONS", "http://127.0.0.2:8080", "http://127.0.0.2:8080", "Content-Type",
       "POST, GET, OPTIONS", "Origin"},
      {kList, "POST", "HTTPS://Pages.Example:443", "HTTPS://Pages.Example:443", "Content-Type",
       "POST, GET, OPTIONS", "Origin"},
      // Others get nothing, but the reply still depends on the Origin.
      {kList, "POST", "https://evil.example", {}, {}, {}, "Origin"},
      {kList, "OPTIONS", "https://evil.example", {}, {}, {}, "Origin"},
      {kList, "POST", "http://pages.example", {}, {}, {}, "Origin"},  // another scheme
      {kList, "POST", "https://pages.example:8443", {}, {}, {}, "Origin"},
      {kList, "POST", "https://pages.example.evil.example", {}, {}, {}, "Origin"},
      {kList, "POST", "null", {}, {}, {}, "Origin"},
      {kList, "POST", "", {}, {}, {}, "Origin"},
      {kList, "GET", std::nullopt, {}, {}, {}, "Origin"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.setting) + " " + c.method + " " +
                              (c.origin ? "Origin: " + *c.origin : "without Origin");
    http::CorsOrigins origins = http::CorsOrigins::parse(c.setting).value();
    http::Request request;
    request.method = c.method;
    if (c.origin) request.headers.emplace_back("Origin", *c.origin);
    http::Response response;
    // The checks below read response directly, so what handleCors does through ctx has to show
    // there.
    http::Context ctx(request, response);
    bool goOn = http::handleCors(ctx, origins);

    // Gives the same type as the expected fields, so that an absent header and an empty one
    // compare as different.
    auto header = [&](const char* name) -> std::optional<std::string> {
      auto value = response.header(name);
      return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    EXPECT_EQ(header("Access-Control-Allow-Origin"), c.allowOrigin) << label;
    EXPECT_EQ(header("Access-Control-Allow-Headers"), c.allowHeaders) << label;
    EXPECT_EQ(header("Access-Control-Allow-Methods"), c.allowMethods) << label;
    // With a list, Vary is expected on refusals too: a cache could otherwise hand a reply without
    // the allowance to a listed origin. With "*" or no setting the headers are the same for each
    // origin, so it stays absent.
    EXPECT_EQ(header("Vary"), c.vary) << label;
    // OPTIONS is answered here, allowed or not: 200 with an empty body.
    bool options = std::string(c.method) == "OPTIONS";
    // The result says whether the request goes on: false for OPTIONS, whose reply is already
    // committed, and true otherwise, with nothing sent yet so that a handler can still choose the
    // status.
    EXPECT_EQ(goOn, !options) << label;
    EXPECT_EQ(response.committed(), options) << label;
    if (options) {
      EXPECT_EQ(response.status(), 200) << label;
    }
    EXPECT_EQ(response.body(), "") << label;
  }
}

// Origin has to join the value already there, since replacing it would let a cache mix up replies
// that differ in encoding. The request carries no Origin, so this holds without a match too.
TEST(HandleCors, AddsOriginToAVaryAlreadySet) {
  http::CorsOrigins origins = http::CorsOrigins::parse("https://pages.example").value();
  http::Request request;
  request.method = "GET";
  http::Response response;
  response.setHeader("Vary", "Accept-Encoding");
  http::Context ctx(request, response);
  http::handleCors(ctx, origins);
  EXPECT_EQ(response.header("Vary"), "Accept-Encoding, Origin");
}

}  // namespace
