// Which client a request comes from, for the per-client limits: the connection's peer, or,
// when the peer is a trusted reverse proxy, the hop that proxy reports.
//
// TrustedProxies is immutable after construction; safe for concurrent use. clientAddress is a
// pure function.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "abuse/address.h"

namespace abuse {

// The addresses whose forwarding headers are believed (Config.trustedproxies).
class TrustedProxies {
 public:
  static constexpr std::string_view kDefault = "127.0.0.0/8,::1";

  // Reads Config.trustedproxies: comma-separated addresses or CIDR blocks, spaces and tabs
  // around entries ignored. The empty text gives kDefault; "none" (any letter case) trusts
  // nobody. An entry that is not an address or block, or an empty entry, is an error naming
  // it: "10.0.0.0/33" is not an address or CIDR block ... (the key is the caller's to add).
  static std::expected<TrustedProxies, std::string> parse(std::string_view text);

  bool contains(const Address& a) const;

 private:
  std::vector<CidrBlock> blocks_;
};

// The values of a request's forwarding headers, one element per header line, in the order
// received. Views into the request; only needed during the call.
struct ForwardingHeaders {
  std::vector<std::string_view> forwardedFor;  // X-Forwarded-For
  std::vector<std::string_view> forwarded;     // Forwarded
};

// The client a request is counted as. An untrusted peer is the client, whatever it sends.
// A trusted peer's X-Forwarded-For lines, joined by commas, are walked from the right
// (the hop the peer itself saw) to the left, skipping trusted addresses: the first untrusted
// one is the client; if every hop is trusted, the leftmost. Empty list elements are skipped.
// Only without any X-Forwarded-For line, the for= values of the Forwarded lines are walked
// the same way. A hop met on the walk that is not an address (garbage, "unknown", "_hidden",
// an element without for=) ends the walk at the peer: nothing left of it can be checked, and
// the only hops an outside client controls lie left of its own, which the walk stops at first.
// No hops at all also gives the peer.
Address clientAddress(const TrustedProxies& trusted, const Address& peer,
                      const ForwardingHeaders& headers);

}  // namespace abuse
