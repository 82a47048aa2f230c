// Decoding the JSON body of the account endpoints.
#include "accounts/request_body.h"

#include <gtest/gtest.h>

namespace {

using accounts::RequestBody;

TEST(RequestBody, RefusesWhatIsNotAnObject) {
  const char* bodies[] = {
      "",                   // empty
      "   \n",              // only white space
      "[1, 2]",             // an array
      "\"username\"",       // a bare string
      "42",                 // a number
      "true",               // a truth value
      "{\"username\": ",    // cut short
      "{\"a\" 1}",          // malformed
      "{'a': 1}",           // not JSON quotes
      "{\"a\": \"\xff\"}",  // invalid UTF-8 inside a string
      "{\"a\": 1e400}",     // a number out of range
  };
  for (const char* body : bodies) {
    EXPECT_FALSE(RequestBody::decode(body)) << body;
  }
}

TEST(RequestBody, ReadsTheFirstValueOnly) {
  struct Case {
    const char* body;
    const char* field;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"username":"ann"})", "username", "ann"},
      {R"({"username":"ann"} trailing garbage {)", "username", "ann"},
      {R"({"username":"ann"}{"username":"bob"})", "username", "ann"},
      {R"({"username":"ann","username":"bob"})", "username", "bob"},  // the later one counts
      {"null", "username", std::nullopt},                             // an object with no fields
      {R"({"username":1})", "username", std::nullopt},                // not a string
      {R"({"username":null})", "username", std::nullopt},
      {R"({"username":{"a":"b"}})", "username", std::nullopt},
      {R"({"other":"x"})", "username", std::nullopt},
      {R"({"u":"a\u00e9\n\"b"})", "u", "a\xc3\xa9\n\"b"},
      {R"({"u":"nested","deep":[{"x":[1,{"y":null}]}]})", "u", "nested"},
      {"  {\"u\":\"\"}  ", "u", ""},
  };
  for (const Case& c : cases) {
    auto body = RequestBody::decode(c.body);
    ASSERT_TRUE(body) << c.body;
    EXPECT_EQ(body->text(c.field), c.expected) << c.body;
  }
}

}  // namespace
