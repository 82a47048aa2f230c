#include "abuse/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using abuse::Address;
using abuse::bucketKey;
using abuse::CidrBlock;

Address addr(const char* text) {
  auto a = Address::parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(*Address::parse("0.0.0.0"));
}

TEST(Address, Parse) {
  struct Case {
    const char* text;
    const char* want;  // toString(), or nullptr when it is not an address
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:DB8::1", "2001:db8::1"},  // hex digits in either case
      {"::1", "::1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},  // IPv4-mapped counts as the IPv4 address
      {"::FFFF:c000:0201", "192.0.2.1"},  // the same, written in hex
      {"::192.0.2.1", "::192.0.2.1"},     // IPv4-compatible is plain IPv6
      {"", nullptr},                      // empty
      {"192.0.2", nullptr},               // three parts
      {"192.0.2.256", nullptr},           // octet out of range
      {"192.0.2.01", nullptr},            // leading zero (octal to some readers)
      {" 192.0.2.1", nullptr},            // blanks are the caller's to trim
      {"[::1]", nullptr},                 // brackets belong to hops, not addresses
      {"192.0.2.1:80", nullptr},          // so do ports
      {"fe80::1%eth0", nullptr},          // zone ids name no client
      {"2001:db8:::1", nullptr},          // malformed IPv6
      {"1:2:3:4:5:6:7:8:9", nullptr},     // nine groups
      {"unknown", nullptr},
      {"1111:2222:3333:4444:5555:6666:255.255.255.255x", nullptr},  // too long for a buffer
  };
  for (const auto& c : cases) {
    auto a = Address::parse(c.text);
    if (!c.want) {
      EXPECT_FALSE(a.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->toString(), c.want) << c.text;
  }
  EXPECT_EQ(addr("::ffff:192.0.2.1"), addr("192.0.2.1"));
  EXPECT_EQ(addr("::ffff:192.0.2.1").family(), Address::Family::v4);
}

TEST(Address, ParseHop) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"192.0.2.1:47011", "192.0.2.1"},  // IPv4 with a port
      {"192.0.2.1:_port", "192.0.2.1"},  // obfuscated port
      {"2001:db8::1", "2001:db8::1"},    // plain IPv6, as X-Forwarded-For writes it
      {"[2001:db8::1]", "2001:db8::1"},
      {"[2001:db8::1]:4711", "2001:db8::1"},
      {"[::ffff:192.0.2.1]:80", "192.0.2.1"},  // mapped, bracketed
      {"2001:db8::1:80", "2001:db8::1:80"},    // no brackets: all of it is the address
      {"[192.0.2.1]", nullptr},                // brackets hold IPv6 only
      {"[2001:db8::1", nullptr},               // unclosed
      {"[2001:db8::1]80", nullptr},            // port without colon
      {"[2001:db8::1]:", nullptr},             // empty port
      {"192.0.2.1:", nullptr},
      {"192.0.2.1:123456", nullptr},  // port of six digits
      {"192.0.2.1:8a", nullptr},      // port not a number
      {"192.0.2.1:_", nullptr},       // obfuscated port with no name
      {"192.0.2.1:80:80", nullptr},
      {"unknown", nullptr},  // a proxy that did not know
      {"_hidden", nullptr},  // obfuscated identifier
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto a = Address::parseHop(c.text);
    if (!c.want) {
      EXPECT_FALSE(a.has_value()) << c.text << " gave " << a->toString();
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->toString(), c.want) << c.text;
  }
}

TEST(CidrBlock, ParseAndContains) {
  struct Case {
    const char* block;
    const char* address;
    bool want;
  } cases[] = {
      {"0.0.0.0/0", "203.0.113.9", true},   // /0 holds every IPv4 address
      {"0.0.0.0/0", "2001:db8::1", false},  // but no IPv6 one
      {"::/0", "2001:db8::1", true},
      {"::/0", "203.0.113.9", false},         // IPv6 blocks never hold IPv4 addresses
      {"::/0", "::ffff:203.0.113.9", false},  // not even written mapped
      {"127.0.0.0/8", "127.255.255.255", true},
      {"127.0.0.0/8", "128.0.0.0", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/32", "10.1.2.4", false},
      {"10.1.2.3", "10.1.2.3", true},      // an address alone is its /32
      {"10.0.0.0/9", "10.127.0.1", true},  // a prefix inside a byte
      {"10.0.0.0/9", "10.128.0.1", false},
      {"2001:db8::1/128", "2001:db8::1", true},
      {"2001:db8::1/128", "2001:db8::2", false},
      {"::1", "::1", true},  // an address alone is its /128
      {"2001:db8:1:2::/64", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::/64", "2001:db8:1:3::", false},
      {"::ffff:10.0.0.0/104", "10.9.8.7", true},  // mapped block: the IPv4 block 10.0.0.0/8
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"::ffff:10.0.0.0/104", "::ffff:10.9.8.7", true},
  };
  for (const auto& c : cases) {
    auto b = CidrBlock::parse(c.block);
    ASSERT_TRUE(b.has_value()) << c.block;
    EXPECT_EQ(b->contains(addr(c.address)), c.want) << c.block << " " << c.address;
  }
  auto mapped = CidrBlock::parse("::ffff:10.0.0.0/104");
  EXPECT_EQ(mapped->prefix(), 8u);
  EXPECT_EQ(mapped->base(), addr("10.0.0.0"));
}

TEST(CidrBlock, Bad) {
  const char* cases[] = {
      "10.0.0.0/33",  // past 32 bits
      "::/129",       // past 128 bits
      "10.0.0.0/",    // no length
      "10.0.0.0/-1",  // signed
      "10.0.0.0/+8",
      "10.0.0.0/8a",
      "10.0.0.0/0008",  // too many digits
      "10.0.0.0/8/8",
      "10.0.0.1/8",          // bits set past the prefix: meant /32, or 10.0.0.0/8?
      "2001:db8::1/64",      // the same for IPv6
      "10.0.0.0/ 8",         // inner blank
      "/8",                  // no address
      "10.0.0/8",            // short address
      "localhost",           // names are not resolved
      "::ffff:10.0.0.0/64",  // a mapped block wider than the mapped space
      "[::1]",               // brackets
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(CidrBlock::parse(text).has_value()) << text;
}

TEST(BucketKey, PerAddressForIpv4AndPerSlash64ForIpv6) {
  EXPECT_EQ(bucketKey(addr("192.0.2.1")), "192.0.2.1");
  EXPECT_EQ(bucketKey(addr("::ffff:192.0.2.1")), "192.0.2.1");  // mapped is the IPv4 client
  EXPECT_EQ(bucketKey(addr("2001:db8:1:2::1")), "2001:db8:1:2::/64");
  // Two addresses of one /64 are one client.
  EXPECT_EQ(bucketKey(addr("2001:db8:1:2::1")),
            bucketKey(addr("2001:db8:1:2:ffff:ffff:ffff:ffff")));
  // Neighbouring /64s are two.
  EXPECT_NE(bucketKey(addr("2001:db8:1:2::1")), bucketKey(addr("2001:db8:1:3::1")));
  EXPECT_EQ(bucketKey(addr("::1")), "::/64");
  // An IPv6 key cannot collide with an IPv4 one.
  EXPECT_NE(bucketKey(addr("::c000:201")), bucketKey(addr("192.0.2.1")));
  // Wider networks, and the prefix kept to 32 to 64 bits.
  EXPECT_EQ(bucketKey(addr("2001:db8:1:2::1"), 48), "2001:db8:1::/48");
  EXPECT_EQ(bucketKey(addr("2001:db8:1:2::1"), 20), "2001:db8::/32");
  EXPECT_EQ(bucketKey(addr("2001:db8:1:2::1"), 80), "2001:db8:1:2::/64");
}

TEST(EmbeddedIpv4, SixToFourAndTheNat64PrefixCarryTheirIpv4) {
  EXPECT_EQ(abuse::embeddedIpv4(addr("2002:c000:201::"))->toString(), "192.0.2.1");
  EXPECT_EQ(abuse::embeddedIpv4(addr("64:ff9b::198.51.100.7"))->toString(), "198.51.100.7");
  for (const char* other : {"2001:db8::1", "64:ff9b:1::c000:201", "2003:c000:201::", "::1",
                            "192.0.2.1", "::ffff:192.0.2.1"}) {
    EXPECT_FALSE(abuse::embeddedIpv4(addr(other)).has_value()) << other;
  }
}

}  // namespace
