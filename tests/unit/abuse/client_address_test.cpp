/*
 * Tests how a text becomes a list of trusted proxies, and how the client's address is chosen from
 * the connecting peer and the X-Forwarded-For and Forwarded header lines. The list tests parse a
 * text and probe the result with contains. The client tests run tables of rows through one helper,
 * which parses a fixed list, calls clientAddress and compares the printed address. The expected
 * values describe a walk from the nearest hop leftwards: trusted hops are passed over, the first
 * untrusted one is the client, and an unreadable hop gives the peer.
 */
#include "abuse/client_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using abuse::Address;
using abuse::clientAddress;
using abuse::ForwardingHeaders;
using abuse::TrustedProxies;

// For literals that must parse: value() throws on a bad one, so a typing mistake in a table fails
// the test instead of comparing a wrong address.
Address addr(const char* text) {
  return Address::parse(text).value();
}

TEST(TrustedProxies, Parse) {
  struct Case {
    const char* text;
    std::vector<const char*> trusted;
    std::vector<const char*> untrusted;
  } cases[] = {
      // The default: loopback only.
      {"", {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"}, {"10.0.0.1", "::2"}},
      {" \t", {"127.0.0.1", "::1"}, {"10.0.0.1"}},  // blanks are empty too
      {"none", {}, {"127.0.0.1", "::1"}},           // nobody
      {" NONE ", {}, {"127.0.0.1"}},                // in any letter case
      {"10.0.0.0/8, 192.0.2.7 ,fd00::/8",           // blanks around entries
       {"10.200.0.1", "192.0.2.7", "fd12::1"},
       {"192.0.2.8", "fe80::1", "127.0.0.1"}},  // replaces the default
      {"::/0", {"2001:db8::1"}, {"192.0.2.1"}},
  };
  for (const auto& c : cases) {
    auto t = TrustedProxies::parse(c.text);
    // Must be an ASSERT, because the loops below dereference t. The error() in the message is
    // evaluated only when the check fails, which is the only time there is an error to read.
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    for (auto a : c.trusted) EXPECT_TRUE(t->contains(addr(a))) << c.text << " " << a;
    for (auto a : c.untrusted) EXPECT_FALSE(t->contains(addr(a))) << c.text << " " << a;
  }
}

TEST(TrustedProxies, BadEntriesAreNamed) {
  // Begins with the quote that closes the entry, so a row supplies the opening quote and the
  // entry: "\"localhost" + tail.
  const std::string tail =
      "\" is not an address or CIDR block (want e.g. 127.0.0.1, 10.0.0.0/8 or fd00::/8, with "
      "no bits set past the prefix; or none)";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"127.0.0.0/8,10.0.0.0/33", "\"10.0.0.0/33" + tail},
      {"localhost", "\"localhost" + tail},                  // no name look-ups
      {"10.0.0.1/8", "\"10.0.0.1/8" + tail},                // host bits set
      {"10.0.0.1 10.0.0.2", "\"10.0.0.1 10.0.0.2" + tail},  // no comma
      {"none,10.0.0.1", "\"none" + tail},                   // none only alone
      {"10.0.0.1,,10.0.0.2", "an empty entry (separate entries with one comma)"},
      {"10.0.0.1,", "an empty entry (separate entries with one comma)"},  // trailing comma
  };
  for (const auto& c : cases) {
    auto t = TrustedProxies::parse(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

struct ClientCase {
  const char* note;
  const char* peer;
  // One element for each header line, in order of arrival. An empty vector means the header is
  // absent, while {""} means it is present without a hop. The two differ: the second still keeps
  // Forwarded from being read.
  std::vector<std::string_view> forwardedFor;
  // Lines of the Forwarded header, read only if forwardedFor has no line at all.
  std::vector<std::string_view> forwarded;
  const char* want;
};

// Trusted: loopback (the default) and the proxy tier 10.0.0.0/8.
void check(const ClientCase& c) {
  auto trusted = TrustedProxies::parse("127.0.0.0/8,::1,10.0.0.0/8").value();
  auto got = clientAddress(trusted, addr(c.peer), ForwardingHeaders{c.forwardedFor, c.forwarded});
  EXPECT_EQ(got.toString(), c.want) << c.note;
}

TEST(ClientAddress, XForwardedFor) {
  const ClientCase cases[] = {
      {"no proxy, no header", "203.0.113.5", {}, {}, "203.0.113.5"},
      {"trusted peer, no header", "127.0.0.1", {}, {}, "127.0.0.1"},
      {"untrusted peer's header is ignored", "203.0.113.5", {"198.51.100.1"}, {}, "203.0.113.5"},
      {"untrusted peer's Forwarded too", "203.0.113.5", {}, {"for=198.51.100.1"}, "203.0.113.5"},
      {"single hop", "127.0.0.1", {"198.51.100.1"}, {}, "198.51.100.1"},
      {"chain through trusted proxies",
       "127.0.0.1",
       {"198.51.100.1, 10.0.0.2, 10.0.0.3"},
       {},
       "198.51.100.1"},
      {"spoofed left entries are passed over",
       "127.0.0.1",
       {"1.1.1.1, 10.0.0.9, 198.51.100.1"},
       {},
       "198.51.100.1"},
      {"spoofed garbage left of the client is never read",
       "127.0.0.1",
       {"garbage, \"x, 198.51.100.1"},
       {},
       "198.51.100.1"},
      {"several header lines join in order",
       "127.0.0.1",
       {"1.1.1.1", "198.51.100.1, 10.0.0.2"},
       {},
       "198.51.100.1"},
      {"the last line is the nearest hop",
       "127.0.0.1",
       {"198.51.100.1", "198.51.100.2"},
       {},
       "198.51.100.2"},
      {"all trusted: the leftmost",
       "127.0.0.1",
       {"10.0.0.7, 10.0.0.2", "127.0.0.2"},
       {},
       "10.0.0.7"},
      {"garbage where the proxy's hop should be: the peer",
       "127.0.0.1",
       {"198.51.100.1, bogus"},
       {},
       "127.0.0.1"},
      {"garbage behind a trusted hop: the peer", "127.0.0.1", {"bogus, 10.0.0.2"}, {}, "127.0.0.1"},
      {"unknown is no address", "127.0.0.1", {"unknown"}, {}, "127.0.0.1"},
      {"empty elements are skipped", "127.0.0.1", {" , 198.51.100.1 ,, ", ""}, {}, "198.51.100.1"},
      {"header present but empty: the peer", "127.0.0.1", {""}, {}, "127.0.0.1"},
      {"an empty header hides Forwarded", "127.0.0.1", {""}, {"for=198.51.100.1"}, "127.0.0.1"},
      {"X-Forwarded-For wins over Forwarded",
       "127.0.0.1",
       {"198.51.100.1"},
       {"for=198.51.100.2"},
       "198.51.100.1"},
      {"hop with a port", "127.0.0.1", {"198.51.100.1:5555"}, {}, "198.51.100.1"},
      {"IPv6 hop", "::1", {"2001:db8::5"}, {}, "2001:db8::5"},
      {"mapped IPv4 hop", "::1", {"::ffff:198.51.100.1"}, {}, "198.51.100.1"},
      {"mapped peer is trusted as IPv4", "::ffff:127.0.0.1", {"198.51.100.1"}, {}, "198.51.100.1"},
      {"mapped trusted hop is skipped",
       "127.0.0.1",
       {"198.51.100.1, ::ffff:10.0.0.2"},
       {},
       "198.51.100.1"},
  };
  // The helper uses EXPECT, so one failing row does not hide the rows after it; the note tells
  // them apart.
  for (const auto& c : cases) check(c);
}

TEST(ClientAddress, Forwarded) {
  const ClientCase cases[] = {
      {"token", "127.0.0.1", {}, {"for=198.51.100.1"}, "198.51.100.1"},
      {"parameter name in any case", "127.0.0.1", {}, {"For=198.51.100.1"}, "198.51.100.1"},
      {"quoted with port", "127.0.0.1", {}, {"for=\"198.51.100.1:4711\""}, "198.51.100.1"},
      {"quoted IPv6 in brackets with port",
       "127.0.0.1",
       {},
       {"for=\"[2001:db8:cafe::17]:4711\""},
       "2001:db8:cafe::17"},
      {"other parameters around for",
       "127.0.0.1",
       {},
       {"proto=https;for=198.51.100.1;by=10.0.0.1"},
       "198.51.100.1"},
      {"blanks around pairs", "127.0.0.1", {}, {"proto=https; for=198.51.100.1"}, "198.51.100.1"},
      {"escapes in a quoted value", "127.0.0.1", {}, {"for=\"198.51.100.\\1\""}, "198.51.100.1"},
      {"chain, trusted hops skipped",
       "127.0.0.1",
       {},
       {"for=1.1.1.1, for=198.51.100.1;proto=https, for=10.0.0.2"},
       "198.51.100.1"},
      {"several lines", "127.0.0.1", {}, {"for=1.1.1.1", "for=198.51.100.1"}, "198.51.100.1"},
      {"a client's quoted comma spoils only its own element",
       "127.0.0.1",
       {},
       {"for=\"x, for=198.51.100.1"},
       "198.51.100.1"},
      {"all trusted: the leftmost", "127.0.0.1", {}, {"for=10.0.0.5, for=10.0.0.2"}, "10.0.0.5"},
      {"obfuscated identifier: the peer",
       "127.0.0.1",
       {},
       {"for=1.1.1.1, for=_hidden"},
       "127.0.0.1"},
      {"unknown: the peer", "127.0.0.1", {}, {"for=unknown"}, "127.0.0.1"},
      {"element without for: the peer", "127.0.0.1", {}, {"for=1.1.1.1, proto=https"}, "127.0.0.1"},
      {"for twice in one element: the peer",
       "127.0.0.1",
       {},
       {"for=198.51.100.1;for=198.51.100.2"},
       "127.0.0.1"},
      {"unterminated quote: the peer", "127.0.0.1", {}, {"for=\"198.51.100.1"}, "127.0.0.1"},
      {"text after a closing quote: the peer",
       "127.0.0.1",
       {},
       {"for=\"198.51.100.1\"x"},
       "127.0.0.1"},
      {"pair without =: the peer", "127.0.0.1", {}, {"for"}, "127.0.0.1"},
      {"empty value: the peer", "127.0.0.1", {}, {"for="}, "127.0.0.1"},
      {"IPv6 hop needs no brackets here either",
       "127.0.0.1",
       {},
       {"for=\"2001:db8::9\""},
       "2001:db8::9"},
  };
  for (const auto& c : cases) check(c);
}

// With nobody trusted even a loopback peer is the client itself, and its header is ignored. Under
// the default list the same call would give 198.51.100.1.
TEST(ClientAddress, NoTrustedProxyTakesThePeer) {
  auto none = TrustedProxies::parse("none").value();
  auto got = clientAddress(none, addr("127.0.0.1"), ForwardingHeaders{{"198.51.100.1"}, {}});
  EXPECT_EQ(got.toString(), "127.0.0.1");
}

}  // namespace
