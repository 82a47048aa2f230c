#include "cli/own_commands.h"

#include <ctime>
#include <string>
#include <vector>

#include "accounts/signup_settings.h"
#include "config/config.h"
#include "config/values.h"
#include "log.h"
#include "ownstore/approval.h"
#include "ownstore/invite_code.h"

namespace cli {
namespace {

int fail(std::string_view text) {
  console::stderrLine("quillon: " + std::string(text));
  return 1;
}

std::string utc(std::int64_t seconds) {
  std::time_t time = seconds;
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Columns two spaces apart, each as wide as its widest cell; the last one unpadded.
void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    console::output({line});
  }
}

struct Setup {
  config::Config configuration;
  accounts::SignupSettings settings;
  credentials::Store database;
  ownstore::OwnStore own;
  std::uint64_t port = 0;  // Config.port; 0 when not set
};

std::expected<Setup, std::string> setUp() {
  auto configuration = config::readConfig(".");
  if (!configuration) return std::unexpected(configuration.error());
  auto settings = accounts::readSignupSettings(*configuration);
  if (!settings) return std::unexpected(settings.error());
  // A command runs one statement at a time: the pool of one core is plenty.
  auto database = credentials::Store::open(*configuration, 1);
  if (!database) return std::unexpected(database.error());
  auto port = config::readWholeNumber(*configuration, "Config.port", 0, 1, 65535);
  if (!port) return std::unexpected(port.error());
  accounts::SignupPolicy policy = accounts::SignupPolicy::open(*settings, *database);
  return Setup{std::move(*configuration), std::move(*settings), std::move(*database),
               std::move(policy.own), *port};
}

std::string linkBase(const Setup& setup) {
  if (!setup.settings.publicUrl.empty()) return setup.settings.publicUrl;
  std::string host = setup.configuration.get("Config.host");
  if (host.empty() || host == "0.0.0.0" || host == "[::]") host = "localhost";
  return "http://" + host + ":" + (setup.port == 0 ? "" : std::to_string(setup.port));
}

int run(const Setup& setup, const PendingList&) {
  std::int64_t now = std::time(nullptr);
  auto pending = setup.own.pending(now);
  if (!pending) return fail(pending.error());
  if (pending->empty()) {
    console::output({"No sign-ups are held."});
    return 0;
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "REQUESTED", "EXPIRES", "ADDRESS", "REASON"}};
  for (const auto& p : *pending) {
    rows.push_back({p.name, utc(p.created), utc(p.created + setup.own.lifetime()), p.address,
                    p.reason.empty() ? "-" : p.reason});
  }
  printTable(rows);
  return 0;
}

int run(const Setup& setup, const PendingApprove& approve) {
  auto approved = ownstore::approve(setup.own, setup.database, approve.name, std::time(nullptr));
  if (!approved) return fail("cannot approve " + approve.name + ": " + approved.error());
  switch (*approved) {
    case ownstore::Approval::Approved:
      console::output({"Approved " + approve.name + ": the account is made."});
      return 0;
    case ownstore::Approval::NotHeld:
      return fail("no sign-up named " + approve.name + " is held");
    case ownstore::Approval::Taken:
      return fail(approve.name +
                  " is in the mail server's table already; the held request was dropped");
  }
  return 1;
}

int run(const Setup& setup, const PendingReject& reject) {
  auto released = setup.own.release(reject.name);
  if (!released) return fail("cannot reject " + reject.name + ": " + released.error());
  if (!*released) return fail("no sign-up named " + reject.name + " is held");
  console::output({"Rejected " + reject.name + ": the request is dropped."});
  return 0;
}

int run(const Setup& setup, const InviteCreate& create) {
  auto code = ownstore::newInviteCode();
  if (!code) return fail("cannot draw a code: " + code.error());
  std::int64_t now = std::time(nullptr);
  std::int64_t expires = create.expiresIn == 0 ? 0 : now + create.expiresIn;
  auto invite = setup.own.addInvite(*code, create.uses, now, expires, create.note);
  if (!invite) return fail("cannot keep the invite: " + invite.error());
  console::output({"Code:", *code});
  console::output({"Link:", linkBase(setup) + "/signup?invite=" + *code});
  console::output({"Id:", invite->id});
  console::output({"Uses:", std::to_string(invite->uses)});
  console::output({"Expires:", expires == 0 ? "never" : utc(expires)});
  return 0;
}

int run(const Setup& setup, const InviteList&) {
  auto invites = setup.own.invites();
  if (!invites) return fail(invites.error());
  if (invites->empty()) {
    console::output({"No invite codes."});
    return 0;
  }
  std::int64_t now = std::time(nullptr);
  std::vector<std::vector<std::string>> rows{{"ID", "USED", "CREATED", "EXPIRES", "NOTE"}};
  for (const auto& i : *invites) {
    std::string expires = i.expires == 0     ? "never"
                          : i.expires <= now ? "expired " + utc(i.expires)
                                             : utc(i.expires);
    rows.push_back({i.id, std::to_string(i.used) + "/" + std::to_string(i.uses), utc(i.created),
                    expires, i.note.empty() ? "-" : i.note});
  }
  printTable(rows);
  return 0;
}

int run(const Setup& setup, const InviteRevoke& revoke) {
  auto revoked = setup.own.revoke(revoke.codeOrId);
  if (!revoked) return fail("cannot revoke: " + revoked.error());
  if (!*revoked) return fail("no invite with that code or id");
  console::output({"Revoked."});
  return 0;
}

int run(const Setup&, const Serve&) {
  return 1;
}
int run(const Setup&, const Usage&) {
  return 1;
}
// Answered by main before any set-up.
int run(const Setup&, const Help&) {
  return 2;
}
int run(const Setup&, const Version&) {
  return 2;
}
int run(const Setup&, const CheckConfig&) {
  return 2;
}

}  // namespace

int runOwnCommand(const Command& command) {
  auto setup = setUp();
  if (!setup) {
    console::errorLine("[FATAL] Error in config file at", setup.error());
    return 1;
  }
  return std::visit([&](const auto& c) { return run(*setup, c); }, command);
}

}  // namespace cli
