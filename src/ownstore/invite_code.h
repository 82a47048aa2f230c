// Invite codes: drawn from the system's random source, kept only as their SHA-256.
//
// Pure functions apart from newInviteCode; safe for concurrent use.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ownstore {

// 20 characters of "abcdefghijkmnpqrstuvwxyz23456789" (100 bits): easy to read out and to
// type, and safe in a link.
inline constexpr std::size_t kInviteCodeLength = 20;
std::expected<std::string, std::string> newInviteCode();

// The code as typed, without surrounding blanks and in lower case (codes have no capitals).
std::string normalInviteCode(std::string_view typed);

// The lower-case hex SHA-256 of the code: what the store keeps.
std::string inviteHash(std::string_view code);
// The first 16 hex digits of the hash: the row's key, and the name the operator sees.
inline constexpr std::size_t kInviteIdLength = 16;
std::string inviteId(std::string_view hash);
bool looksLikeInviteId(std::string_view text);

// Whether two hashes are equal, in time that does not depend on where they differ.
bool sameHash(std::string_view a, std::string_view b);

}  // namespace ownstore
