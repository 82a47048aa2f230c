// User names nobody may sign up: the role mailboxes that receive abuse reports and
// certificate authorities' domain-validation mail.
//
// Immutable after construction; safe for concurrent use.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace abuse {

class ReservedNames {
 public:
  // Role names of RFC 2142, the certificate authorities' validation names and a few system
  // accounts, comma-separated as Config.reservednames takes them.
  static constexpr std::string_view kDefault =
      "postmaster,hostmaster,webmaster,abuse,noc,security,info,marketing,sales,support,uucp,"
      "news,usenet,www,ftp,admin,administrator,root,nobody,noreply,mailerdaemon";

  // Reads Config.reservednames, which replaces the whole list: comma-separated names, spaces
  // and tabs around each ignored. The empty text gives kDefault; "none" (any letter case) gives
  // no list. An empty entry, or one holding a space, tab or control character (a missing
  // comma, most likely), is an error naming it (the key is the caller's to add).
  static std::expected<ReservedNames, std::string> parse(std::string_view text);

  // Whether name is on the list, compared without regard to ASCII letter case, and also with
  // the full stops of both taken out: "post.master", "postmaster." and "Post.Master" are
  // "postmaster" to a reader, so they are reserved with it.
  bool isReserved(std::string_view name) const;

  // The list in lower case, sorted, without repeats.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> undotted_;  // names_ without their full stops, sorted
};

}  // namespace abuse
