/*
 * Turns text or raw socket bytes into addresses, parses and matches CIDR blocks, and derives the
 * string a client is counted under. The textual forms go through Address::parse, which folds
 * IPv4-mapped IPv6 into plain IPv4, so later code can branch on the family alone. CidrBlock::parse
 * builds on it and rejects a base with bits set past the prefix, and bucketKey uses embeddedIpv4
 * before it cuts an IPv6 address down to its network.
 */
#include "abuse/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "text/ascii.h"

namespace abuse {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isPort(std::string_view s) {
  if (!s.empty() && s.front() == '_') {  // obfuscated port
    return s.size() > 1 && std::all_of(s.begin() + 1, s.end(), [](char c) {
             return ascii::isAlnum(c) || c == '.' || c == '_' || c == '-';
           });
  }
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), ascii::isDigit);
}

// Whether the first `bits` bits of a and b agree.
bool samePrefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, unsigned bits) {
  unsigned whole = bits / 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  unsigned rest = bits % 8;
  // Also keeps a full-length prefix in bounds: at /32 whole is 4, one past the last IPv4 byte.
  if (rest == 0) return true;
  auto mask = std::uint8_t(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::optional<Address> Address::parse(std::string_view text) {
  // inet_pton wants a terminated string; anything longer than the longest form is not one.
  char buf[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Address a;
  if (inet_pton(AF_INET, buf, a.bytes_.data()) == 1) {
    a.family_ = Family::v4;
    return a;
  }
  if (inet_pton(AF_INET6, buf, a.bytes_.data()) != 1) return std::nullopt;
  a.family_ = Family::v6;
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), a.bytes_.begin())) {
    std::memmove(a.bytes_.data(), a.bytes_.data() + 12, 4);
    // The defaulted operator== compares all 16 bytes, so leftovers here would make a mapped
    // address differ from the same IPv4 address.
    std::fill(a.bytes_.begin() + 4, a.bytes_.end(), 0);
    a.family_ = Family::v4;
  }
  return a;
}

Address Address::fromIpv4Bytes(const std::array<std::uint8_t, 4>& bytes) {
  Address a;
  std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
  return a;
}

Address Address::fromIpv6Bytes(const std::array<std::uint8_t, 16>& bytes) {
  Address a;
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
    std::copy(bytes.begin() + 12, bytes.end(), a.bytes_.begin());
    return a;
  }
  a.bytes_ = bytes;
  a.family_ = Family::v6;
  return a;
}

std::optional<Address> Address::parseHop(std::string_view text) {
  // Plain forms go first, because a bare IPv6 address is full of colons and would fail the port
  // split below.
  if (auto a = parse(text)) return a;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) return std::nullopt;
    auto a = parse(text.substr(1, close - 1));
    // Brackets are for IPv6 only; a mapped address inside them still names its IPv4 client.
    if (!a || text.substr(1, close - 1).find(':') == std::string_view::npos) return std::nullopt;
    return a;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !isPort(text.substr(colon + 1))) return std::nullopt;
  return parse(text.substr(0, colon));
}

std::string Address::toString() const {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(family_ == Family::v4 ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf);
  return buf;
}

std::optional<CidrBlock> CidrBlock::parse(std::string_view text) {
  auto slash = text.find('/');
  auto addressText = text.substr(0, slash);
  auto base = Address::parse(addressText);
  if (!base) return std::nullopt;
  // Taken from the text, since parse has already turned a mapped base into IPv4 and its family no
  // longer tells which width the prefix was written for.
  bool written6 = addressText.find(':') != std::string_view::npos;
  unsigned width = written6 ? 128 : 32;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    auto digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), ascii::isDigit))
      return std::nullopt;
    prefix = 0;
    // At most three digits, so the value stays below 1000 and cannot overflow.
    for (char c : digits) prefix = prefix * 10 + unsigned(c - '0');
    if (prefix > width) return std::nullopt;
  }
  if (written6 && base->family() == Address::Family::v4) {
    // A mapped block: only its IPv4 part can vary.
    if (prefix < 96) return std::nullopt;
    prefix -= 96;
  }
  // Bits past the prefix must be zero.
  auto bytes = base->bytes();
  for (unsigned i = 0; i < bytes.size(); ++i) {
    unsigned keep = prefix > i * 8 ? std::min(prefix - i * 8, 8u) : 0;
    auto hostBits = std::uint8_t(0xffu >> keep);
    if (bytes[i] & hostBits) return std::nullopt;
  }
  return CidrBlock(*base, prefix);
}

bool CidrBlock::contains(const Address& a) const {
  // The family test must come first: it gives samePrefix two spans of the same length.
  return a.family() == base_.family() && samePrefix(a.bytes(), base_.bytes(), prefix_);
}

std::optional<Address> embeddedIpv4(const Address& a) {
  if (a.family() != Address::Family::v6) return std::nullopt;
  auto bytes = a.bytes();
  static constexpr std::array<std::uint8_t, 12> kNat64 = {0, 0x64, 0xff, 0x9b, 0, 0,
                                                          0, 0,    0,    0,    0, 0};
  if (std::equal(kNat64.begin(), kNat64.end(), bytes.begin())) {
    return Address::fromIpv4Bytes({bytes[12], bytes[13], bytes[14], bytes[15]});
  }
  // 2002:c000:201::1 yields 192.0.2.1.
  if (bytes[0] == 0x20 && bytes[1] == 0x02) {
    return Address::fromIpv4Bytes({bytes[2], bytes[3], bytes[4], bytes[5]});
  }
  return std::nullopt;
}

std::string bucketKey(const Address& a, unsigned ipv6Prefix) {
  // Must precede the masking: NAT64 holds the IPv4 address in the last four bytes, which a /64 cut
  // would zero, putting all those hosts under one key.
  if (auto carried = embeddedIpv4(a)) return carried->toString();
  if (a.family() == Address::Family::v4) return a.toString();
  ipv6Prefix = std::clamp(ipv6Prefix, kMinIpv6Prefix, kMaxIpv6Prefix);
  auto bytes = a.bytes();
  std::array<std::uint8_t, 16> network{};
  for (unsigned i = 0; i < 16; ++i) {
    unsigned keep = ipv6Prefix > i * 8 ? std::min(ipv6Prefix - i * 8, 8u) : 0;
    // The cast keeps the low byte of the shifted mask: keep 8 gives 0xff, 4 gives 0xf0 and 0 gives
    // 0x00.
    network[i] = bytes[i] & std::uint8_t(0xff00u >> keep);
  }
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, network.data(), buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(ipv6Prefix);
}

}  // namespace abuse
