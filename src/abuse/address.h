// Client addresses for the per-client limits: IPv4 and IPv6 addresses, CIDR blocks, and the
// key a client's bucket is counted under.
//
// Small values, immutable after construction; safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace abuse {

// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address (::ffff:192.0.2.1) is held as the IPv4
// address, so a dual-stack socket and a proxy header name one client alike.
class Address {
 public:
  enum class Family : std::uint8_t { v4, v6 };

  // The plain textual form inet_pton reads ("192.0.2.1", "2001:db8::1"); nullopt for anything
  // else (brackets, ports, zone ids, IPv4 with leading zeros or fewer than four parts).
  static std::optional<Address> parse(std::string_view text);

  // An address as proxies write one hop: a plain address, "[v6]", "[v6]:port" or "v4:port"
  // (port: 1 to 5 digits, or an obfuscated "_name"). Also reads a peer written "ip:port".
  // nullopt for anything else, including "unknown" and obfuscated identifiers like "_hidden".
  static std::optional<Address> parseHop(std::string_view text);

  // An address from its bytes, as a socket reports its peer: IPv4, or IPv6 (an IPv4-mapped one
  // read as IPv4).
  static Address fromIpv4Bytes(const std::array<std::uint8_t, 4>& bytes);
  static Address fromIpv6Bytes(const std::array<std::uint8_t, 16>& bytes);

  Family family() const { return family_; }
  // 4 or 16 bytes, network order.
  std::span<const std::uint8_t> bytes() const {
    return {bytes_.data(), family_ == Family::v4 ? 4u : 16u};
  }
  // inet_ntop's form: "192.0.2.1", "2001:db8::1".
  std::string toString() const;

  bool operator==(const Address&) const = default;

 private:
  Address() = default;
  friend class CidrBlock;
  Family family_ = Family::v4;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 uses the first four
};

// An address block: base address and prefix length. IPv6 blocks never hold IPv4 addresses;
// an IPv4-mapped block (::ffff:10.0.0.0/104) is read as the IPv4 block (10.0.0.0/8).
class CidrBlock {
 public:
  // "a/len" or a single address "a" (all bits). The bits past the prefix must be zero, so a
  // typo like 10.0.0.1/8 is caught rather than widened. nullopt on anything else.
  static std::optional<CidrBlock> parse(std::string_view text);

  bool contains(const Address& a) const;
  const Address& base() const { return base_; }
  unsigned prefix() const { return prefix_; }

 private:
  CidrBlock(Address base, unsigned prefix) : base_(base), prefix_(prefix) {}
  Address base_;
  unsigned prefix_;
};

// The IPv4 address an IPv6 address carries for a translator: 6to4 (2002:V4::/16, the IPv4
// holder owns all 2^80 addresses behind it) and NAT64's well-known prefix (64:ff9b::/96,
// each IPv4 host reached through it); nullopt for any other address.
std::optional<Address> embeddedIpv4(const Address& a);

// The key a client's buckets are counted under: an IPv4 address as itself ("192.0.2.1"), an
// IPv6 address as its network of ipv6Prefix bits (32 to 64; "2001:db8:1:2::/64",
// "2001:db8:1::/48"), since one subscriber holds a whole /64 and usually a /56 or /48, and
// could otherwise step through them. 6to4 and NAT64 addresses count as their IPv4 address.
inline constexpr unsigned kMinIpv6Prefix = 32;
inline constexpr unsigned kMaxIpv6Prefix = 64;
std::string bucketKey(const Address& a, unsigned ipv6Prefix = kMaxIpv6Prefix);

}  // namespace abuse
