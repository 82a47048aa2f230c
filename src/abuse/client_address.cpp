#include "abuse/client_address.h"

#include <algorithm>
#include <optional>

#include "abuse/text.h"

namespace abuse {

namespace {

// Where a walk over the hops stands: the client once found, or the leftmost trusted hop.
enum class Step { more, found, unreadable };

struct Walk {
  const TrustedProxies& trusted;
  std::optional<Address> last;

  Step hop(std::optional<Address> a) {
    if (!a) return Step::unreadable;
    last = a;
    return trusted.contains(*a) ? Step::more : Step::found;
  }
};

// Calls f on each non-empty comma-separated element of the lines, right to left; stops when f
// returns something other than Step::more.
template <class F>
Step eachElementFromRight(const std::vector<std::string_view>& lines, F&& f) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string_view rest = *line;
    for (;;) {
      auto comma = rest.rfind(',');
      auto element =
          ascii::trimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      if (!element.empty()) {
        if (auto step = f(element); step != Step::more) return step;
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  return Step::more;
}

// A parameter value: a token, or a quoted string with its backslash escapes undone.
std::optional<std::string> paramValue(std::string_view v) {
  if (!v.starts_with('"')) {
    if (v.empty() || v.find_first_of("\"\\ \t") != std::string_view::npos) return std::nullopt;
    return std::string(v);
  }
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '"') {
      if (i + 1 != v.size()) return std::nullopt;
      return out;
    }
    if (v[i] == '\\') {
      ++i;  // the escaped character follows
      if (i == v.size()) return std::nullopt;
    }
    out += v[i];
  }
  return std::nullopt;  // unterminated
}

// The one for= hop of a Forwarded element ("for=192.0.2.1;proto=https"), read as an address.
// Elements are cut at commas before this: a node never holds a comma, so a client's quoted
// comma can spoil only its own element, never the one a proxy appended to its right.
std::optional<Address> forwardedFor(std::string_view element) {
  std::optional<Address> found;
  bool seen = false;
  for (;;) {
    auto semi = element.find(';');
    auto pair = ascii::trimBlanks(element.substr(0, semi));
    if (!pair.empty()) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      if (ascii::equalsIgnoreCase(ascii::trimBlanks(pair.substr(0, eq)), "for")) {
        if (seen) return std::nullopt;  // each parameter at most once per element
        seen = true;
        auto value = paramValue(ascii::trimBlanks(pair.substr(eq + 1)));
        if (!value) return std::nullopt;
        found = Address::parseHop(*value);
      }
    }
    if (semi == std::string_view::npos) break;
    element.remove_prefix(semi + 1);
  }
  return found;
}

}  // namespace

std::expected<TrustedProxies, std::string> TrustedProxies::parse(std::string_view text) {
  TrustedProxies t;
  auto error = detail::readList(text, kDefault, [&](std::string_view e) {
    auto block = CidrBlock::parse(e);
    if (!block)
      return std::string(
          "is not an address or CIDR block (want e.g. 127.0.0.1, 10.0.0.0/8 or fd00::/8, with "
          "no bits set past the prefix; or none)");
    t.blocks_.push_back(*block);
    return std::string();
  });
  if (!error.empty()) return std::unexpected(error);
  return t;
}

bool TrustedProxies::contains(const Address& a) const {
  return std::any_of(blocks_.begin(), blocks_.end(),
                     [&](const CidrBlock& b) { return b.contains(a); });
}

Address clientAddress(const TrustedProxies& trusted, const Address& peer,
                      const ForwardingHeaders& headers) {
  if (!trusted.contains(peer)) return peer;
  Walk walk{trusted, std::nullopt};
  Step step =
      !headers.forwardedFor.empty()
          ? eachElementFromRight(headers.forwardedFor,
                                 [&](std::string_view e) { return walk.hop(Address::parseHop(e)); })
          : eachElementFromRight(headers.forwarded,
                                 [&](std::string_view e) { return walk.hop(forwardedFor(e)); });
  if (step == Step::unreadable || !walk.last) return peer;
  return *walk.last;
}

}  // namespace abuse
