// Decoding the JSON body of the account endpoints.
#include "accounts/request_body.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using accounts::RequestBody;

constexpr std::size_t kMiB = 1 << 20;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// {"a": <levels of arrays>, "u": "x"}: the body's object is one level, so the deepest array
// is at levels + 1.
std::string nestedArrays(std::size_t levels) {
  return R"({"a":)" + repeat("[", levels) + repeat("]", levels) + R"(,"u":"x"})";
}
// The same with objects: {"a":{"a":...{}...}, "u": "x"}.
std::string nestedObjects(std::size_t levels) {
  return R"({"a":)" + repeat(R"({"a":)", levels - 1) + "{}" + repeat("}", levels - 1) +
         R"(,"u":"x"})";
}

TEST(RequestBody, RefusesWhatIsNotAnObject) {
  const char* bodies[] = {
      "",                     // empty
      "   \n",                // only white space
      "[1, 2]",               // an array
      "\"username\"",         // a bare string
      "42",                   // a number
      "true",                 // a truth value
      "{\"username\": ",      // cut short
      "{\"a\" 1}",            // malformed
      "{'a': 1}",             // not JSON quotes
      "{\"a\": \"\xff\"}",    // invalid UTF-8 inside a string
      "{\"a\": [\"\xc3\"]}",  // ... and inside a nested value
      "{\"\xff\": \"x\"}",    // ... and in a name
      "{\"a\": 1e400}",       // a number out of range
      "{\"a\": [1, }",        // malformed inside a nested value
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
      {"{\"username\":\"ann\"} \xff\xfe", "username", "ann"},  // trailing bytes are not read
      {R"({"username":"ann"}{"username":"bob"})", "username", "ann"},
      {R"({"username":"ann","username":"bob"})", "username", "bob"},  // the later one counts
      {R"({"username":"ann","username":1})", "username", std::nullopt},
      {R"({"username":"ann","username":["x"]})", "username", std::nullopt},
      {R"({"username":{},"username":"bob"})", "username", "bob"},
      {"null", "username", std::nullopt},  // an object with no fields
      {"null [", "username", std::nullopt},
      {R"({"username":1})", "username", std::nullopt},  // not a string
      {R"({"username":null})", "username", std::nullopt},
      {R"({"username":true})", "username", std::nullopt},
      {R"({"username":{"a":"b"}})", "username", std::nullopt},
      {R"({"other":"x"})", "username", std::nullopt},
      {R"({"a":{"username":"inner"}})", "username", std::nullopt},  // only top-level fields
      {R"({"a":{"username":"inner"},"username":"outer"})", "username", "outer"},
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

// Deep bodies are refused from the first level past the bound, however deep they go, without
// building (and later copying or destroying) a tree of them; wide ones decode.
TEST(RequestBody, DepthIsBoundedAndWidthIsNot) {
  const std::size_t bound = RequestBody::kMaxDepth;
  std::string wide = "{";
  for (int i = 0; i < 100000; ++i) wide += "\"k" + std::to_string(i) + "\":\"v\",";
  wide += R"("u":"x"})";
  std::string wideNested = "{";
  for (int i = 0; i < 100000; ++i) wideNested += "\"k" + std::to_string(i) + "\":{\"a\":[1]},";
  wideNested += R"("u":"x"})";
  std::string longArray = R"({"a":[)" + repeat("[1],", kMiB / 4) + R"(0],"u":"x"})";

  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  } cases[] = {
      {"arrays at the bound", nestedArrays(bound - 1), true},
      {"arrays one past it", nestedArrays(bound), false},
      {"objects at the bound", nestedObjects(bound - 1), true},
      {"objects one past it", nestedObjects(bound), false},
      {"1 MiB of arrays", nestedArrays(kMiB / 2), false},
      {"1 MiB of arrays, never closed", R"({"a":)" + repeat("[", kMiB), false},
      {"1 MiB of objects", nestedObjects(kMiB / 6), false},
      {"the 300 KB attack", R"({"a":)" + repeat("[", 150000) + repeat("]", 150000) + "}", false},
      {"the 600 KB attack", repeat(R"({"a":)", 100000) + "1" + repeat("}", 100000), false},
      {"100k keys", wide, true},
      {"100k keys with nested values", wideNested, true},
      {"a 1 MiB array of arrays", longArray, true},
  };
  for (const Case& c : cases) {
    auto body = RequestBody::decode(c.body);
    ASSERT_EQ(body.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(body->text("u"), "x") << c.what;
    }
  }
  EXPECT_EQ(RequestBody::decode(wide)->text("k99999"), "v");
  EXPECT_EQ(RequestBody::decode(wideNested)->text("k99999"), std::nullopt);
}

// What the decoder leans on: the library's SAX parser keeps its own stack of levels rather
// than recursing, so a depth far past any thread's stack is walked to its end.
TEST(RequestBody, TheParserWalksNestingWithoutRecursion) {
  struct Deepest : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0, deepest = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return --depth, true; }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
    bool open() {
      deepest = std::max(deepest, ++depth);
      return true;
    }
  } counter;
  const std::size_t levels = kMiB;
  std::string body = repeat("[", levels) + repeat("]", levels);
  EXPECT_TRUE(nlohmann::json::sax_parse(body, &counter));
  EXPECT_EQ(counter.deepest, levels);
  EXPECT_EQ(counter.depth, 0u);
}

}  // namespace
