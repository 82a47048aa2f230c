// Start-up: the command line; then configuration and the request guard, sign-up policy,
// router, templates, static files, middlewares, routes, then serve.
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "abuse/address.h"
#include "accounts/guard.h"
#include "accounts/pages.h"
#include "accounts/signup_settings.h"
#include "cli/arguments.h"
#include "cli/own_commands.h"
#include "config/config.h"
#include "credentials/hash_threads.h"
#include "credentials/store.h"
#include "html/template_set.h"
#include "http/router.h"
#include "http/server.h"
#include "log.h"
#include "routes.h"
#include "session/store.h"

namespace {

int serve() {
  auto configuration = config::readConfig(".");
  if (!configuration) {
    console::errorLine("[FATAL] Error in config file at", configuration.error());
    return 1;
  }
  std::string SECRET_KEY = configuration->get("Config.secretkey");
  std::string PORT = configuration->get("Config.port");
  std::string HOST = configuration->get("Config.host");
  std::string DBLOCATION = configuration->get("Config.dblocation");
  auto guardSettings =
      accounts::readGuardSettings([&](std::string_view key) { return configuration->get(key); });
  auto guard = guardSettings ? accounts::Guard::open(std::move(*guardSettings))
                             : std::unexpected(std::move(guardSettings.error()));
  if (!guard) {
    console::errorLine("[FATAL] Error in config file at", guard.error());
    return 1;
  }
  auto database = credentials::Store::open(configuration->get("Config.dbdriver"), DBLOCATION,
                                           configuration->get("Config.dbpoolsize"));
  if (!database) {
    console::errorLine("[FATAL] Error in config file at", database.error());
    return 1;
  }

  auto signupSettings =
      accounts::readSignupSettings([&](std::string_view key) { return configuration->get(key); });
  if (!signupSettings) {
    console::errorLine("[FATAL] Error in config file at", signupSettings.error());
    return 1;
  }
  accounts::SignupPolicy policy =
      accounts::SignupPolicy::open(std::move(*signupSettings), *database);

  auto mail =
      accounts::readMailSettings([&](std::string_view key) { return configuration->get(key); });
  if (!mail) {
    console::errorLine("[FATAL] Error in config file at", mail.error());
    return 1;
  }

  auto limits =
      http::readServerLimits([&](std::string_view key) { return configuration->get(key); });
  if (!limits) {
    console::errorLine("[FATAL] Error in config file at", limits.error());
    return 1;
  }
  // Every client behind a trusted proxy shares its address: the proxy limits their connections.
  limits->isProxy = [&trusted =
                         (*guard)->settings().trustedProxies](const http::PeerAddress& peer) {
    auto address = abuse::Address::fromBytes(std::span(peer.bytes.data(), peer.v6 ? 16 : 4));
    return address && trusted.contains(*address);
  };

  if (SECRET_KEY == "placeholderkey") {
    console::line(
        {"[WARNING] Secret key not set. Please set the secret key to a non-default value."});
  }

  http::Router router;
  auto templates = html::TemplateSet::loadDirectory("templates");
  if (!templates) {
    console::stderrLine(templates.error());
    return 2;
  }
  accounts::Pages pages(*templates, *mail);
  router.mountStatic("/static", "./static");
  session::Store store(SECRET_KEY);
  routes::registerRoutes(router, store, **guard, pages, policy, *database);

  console::line({"[INFO] Server started at", console::unixTime()});
  console::line(
      {"[INFO] Welcome to Quillon! Today we are running on IP " + HOST + " on port " + PORT + "."});

  // Pages first: hashes run on threads from which a page's thread takes the core at once.
  credentials::startHashThreads(http::usableCores());
  std::string failure = http::listenAndServe(HOST + ":" + PORT, router, *limits);
  console::errorLineNoColon("[FATAL] Server failed to start at", failure);
  // Exit status 0 by design: only start-up errors (configuration, templates) exit non-zero.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli::Command command = cli::parseArguments(args);
  if (const auto* usage = std::get_if<cli::Usage>(&command)) {
    console::stderrLine("quillon: " + usage->problem + "\n" + cli::usageText());
    return 2;
  }
  if (std::holds_alternative<cli::Serve>(command)) return serve();
  return cli::runOwnCommand(command);
}
