#include "abuse/rate.h"

#include <gtest/gtest.h>

#include <string>

#include "../../support/settings.h"

namespace {

using abuse::parseRate;
using abuse::Rate;

constexpr Rate kFallback{7, 11};

TEST(ParseRate, GoodValues) {
  struct Case {
    const char* text;
    Rate want;
  } cases[] = {
      {"10/3600", {10, 3600}},
      {"1/1", {1, 1}},
      {"0", {0, 1}},           // off; seconds stays usable as a divisor
      {"0/5", {0, 5}},         // off as well
      {"", kFallback},         // the empty text means the default
      {"  \t", kFallback},     // so does text of blanks only
      {" 60/60\t", {60, 60}},  // surrounding blanks are ignored
      {"007/010", {7, 10}},    // leading zeros are decimal, not octal
      {"4294967295/4294967295", {4294967295u, 4294967295u}},  // the 32-bit maximum
  };
  for (const auto& c : cases) {
    auto got = parseRate(c.text, kFallback);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseRate, BadValues) {
  const char* cases[] = {
      "5/0",                     // no time to spread the requests over
      "5",                       // a count alone, other than 0
      "10/",                     // seconds missing
      "/60",                     // count missing
      "10 / 60",                 // inner blanks
      "10/60/2",                 // three parts
      "-1/60",                   // negative
      "+1/60",                   // a sign
      "1/-60",                   // negative seconds
      "4294967296/60",           // count past 32 bits
      "1/4294967296",            // seconds past 32 bits
      "99999999999999999999/1",  // far past
      "ten/60",                  // not a number
      "1.5/60",                  // not whole
      "0x10/60",                 // not decimal
      "10/1h",                   // no units
      "off",                     // only 0 turns a limit off
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseRate(text, kFallback).has_value()) << text;
  }
}

TEST(ParseRate, ZeroWithLeadingZerosIsOff) {
  EXPECT_EQ(parseRate("00", kFallback).value(), (Rate{0, 1}));
}

TEST(ReadRate, ErrorNamesKeyValueAsWrittenAndOrigin) {
  auto configuration = test_support::settingsOf({{"Config.userloginrate", " 5/0 "}});
  EXPECT_EQ(abuse::readRate(configuration, "Config.userloginrate", kFallback).error(),
            "Config.userloginrate = \" 5/0 \" (/etc/quillon/config.json line 2): not a rate "
            "(want N/S: N requests per S seconds, whole numbers, S at least 1; or 0 for no "
            "limit)");
  EXPECT_EQ(abuse::readRate(configuration, "Config.loginrate", kFallback).value(), kFallback);
}

}  // namespace
