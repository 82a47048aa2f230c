// The command line: no arguments serves; the operator's commands reach Quillon's own store.
//
// Plain values and pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

struct Serve {};
struct PendingList {};
struct PendingApprove {
  std::string name;
};
struct PendingReject {
  std::string name;
};
struct InviteCreate {
  std::int64_t uses = 1;
  std::int64_t expiresIn = 0;  // seconds from now; 0: never
  std::string note;
};
struct InviteList {};
struct InviteRevoke {
  std::string codeOrId;
};
struct Help {};
struct Version {};
// Reads the configuration and the templates as the service's start does, and starts nothing.
struct CheckConfig {};
// Arguments that name no command: the problem, for the line before the usage.
struct Usage {
  std::string problem;
};

using Command = std::variant<Serve, Help, Version, CheckConfig, PendingList, PendingApprove,
                             PendingReject, InviteCreate, InviteList, InviteRevoke, Usage>;

// args without the program's own name.
Command parseArguments(std::span<const std::string_view> args);

// What `quillon` accepts, for standard error after a Usage.
std::string usageText();

}  // namespace cli
