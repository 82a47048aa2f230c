#include "cli/arguments.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <utility>

#include "text/ascii.h"

namespace cli {
namespace {

constexpr std::int64_t kMaxUses = 1'000'000;
constexpr std::int64_t kMaxExpiry = 10LL * 365 * 86400;
constexpr std::size_t kMaxNoteBytes = 200;

using Rest = std::span<const std::string_view>;

std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t least,
                                        std::int64_t most) {
  std::int64_t value = 0;
  bool digits = !text.empty() && std::ranges::all_of(text, ascii::isDigit);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!digits || ec != std::errc() || end != text.data() + text.size() || value < least ||
      value > most) {
    return std::nullopt;
  }
  return value;
}

Command oneName(Rest rest, const std::function<Command(std::string)>& make) {
  if (rest.size() != 1 || rest[0].empty()) return Usage{"expected one name"};
  return make(std::string(rest[0]));
}

Command inviteCreate(Rest rest) {
  InviteCreate create;
  for (std::size_t i = 0; i < rest.size(); i += 2) {
    std::string_view option = rest[i];
    if (i + 1 >= rest.size()) return Usage{std::string(option) + " needs a value"};
    std::string_view value = rest[i + 1];
    if (option == "--uses") {
      auto uses = wholeNumber(value, 1, kMaxUses);
      if (!uses) return Usage{"--uses wants a whole number from 1 to 1000000"};
      create.uses = *uses;
    } else if (option == "--expires") {
      auto seconds = wholeNumber(value, 1, kMaxExpiry);
      if (!seconds) return Usage{"--expires wants whole seconds, at least 1 (86400 is a day)"};
      create.expiresIn = *seconds;
    } else if (option == "--note") {
      if (value.size() > kMaxNoteBytes) return Usage{"--note takes at most 200 bytes"};
      create.note = std::string(value);
    } else {
      return Usage{"unknown option " + std::string(option)};
    }
  }
  return create;
}

// Each command: its words, and how the arguments after them are read.
struct Entry {
  std::string_view group;
  std::string_view verb;
  std::function<Command(Rest)> read;
};

const Entry kCommands[] = {
    {"pending", "list",
     [](Rest rest) -> Command {
       if (rest.empty()) return PendingList{};
       return Usage{"pending list takes no arguments"};
     }},
    {"pending", "approve",
     [](Rest rest) {
       return oneName(rest, [](std::string n) { return PendingApprove{std::move(n)}; });
     }},
    {"pending", "reject",
     [](Rest rest) {
       return oneName(rest, [](std::string n) { return PendingReject{std::move(n)}; });
     }},
    {"invite", "create", inviteCreate},
    {"invite", "list",
     [](Rest rest) -> Command {
       if (rest.empty()) return InviteList{};
       return Usage{"invite list takes no arguments"};
     }},
    {"invite", "revoke",
     [](Rest rest) {
       return oneName(rest, [](std::string c) { return InviteRevoke{std::move(c)}; });
     }},
};

}  // namespace

Command parseArguments(std::span<const std::string_view> args) {
  if (args.empty()) return Serve{};
  if (args.size() == 1) {
    if (args[0] == "--help" || args[0] == "-h") return Help{};
    if (args[0] == "--version") return Version{};
    if (args[0] == "--check-config") return CheckConfig{};
  }
  if (args.size() < 2) return Usage{"unknown command " + std::string(args[0])};
  for (const Entry& entry : kCommands) {
    if (args[0] == entry.group && args[1] == entry.verb) return entry.read(args.subspan(2));
  }
  return Usage{"unknown command " + std::string(args[0]) + " " + std::string(args[1])};
}

std::string usageText() {
  return "usage: quillon                      serve (reads config.* in the working directory)\n"
         "       quillon --check-config       read the configuration and templates, start nothing\n"
         "       quillon --version | --help\n"
         "       quillon pending list         list sign-ups held for approval\n"
         "       quillon pending approve NAME make the held account\n"
         "       quillon pending reject NAME  drop the held request\n"
         "       quillon invite create [--uses N] [--expires SECONDS] [--note TEXT]\n"
         "       quillon invite list          list invite codes (by id)\n"
         "       quillon invite revoke CODE|ID";
}

}  // namespace cli
