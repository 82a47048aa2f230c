// Start-up: the command line; then configuration and the request guard, sign-up policy,
// router, templates, static files, middlewares, routes, then serve.
#include <systemd/sd-daemon.h>

#include "version.h"  // QUILLON_VERSION, made at configure time

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "accounts/guard.h"
#include "accounts/languages.h"
#include "accounts/pages.h"
#include "accounts/signup_settings.h"
#include "cli/arguments.h"
#include "cli/own_commands.h"
#include "config/config.h"
#include "config/values.h"
#include "credentials/hash_threads.h"
#include "credentials/store.h"
#include "html/template_set.h"
#include "http/cores.h"
#include "http/cors.h"
#include "http/router.h"
#include "http/server.h"
#include "i18n/languages.h"
#include "i18n/message_check.h"
#include "log.h"
#include "routes.h"
#include "session/store.h"
#include "text/ascii.h"

namespace {

// A secret key of fewer bytes than its HMAC key size is warned about.
constexpr std::size_t kShortestGoodSecret = 32;

const std::string kCatalogs = "templates/" + std::string(html::kCatalogDirectory);

// One warning line per catalog that leaves texts of the pages untranslated, or, for a check,
// one per text. English needs no catalog: its texts are the pages' own.
void warnOfUntranslatedTexts(const html::TemplateSet& templates, const i18n::Languages& languages,
                             bool eachText) {
  std::vector<i18n::MessageUse> uses = accounts::textsInUse(templates, "static");
  for (const i18n::Language& language : languages.offered()) {
    if (ascii::equalsIgnoreCase(language.tag, i18n::kSourceLanguage)) continue;
    auto problems = i18n::checkTranslations(language, kCatalogs + "/" + language.tag + ".po", uses);
    if (problems.empty()) continue;
    if (eachText) {
      for (const std::string& problem : problems) {
        console::errorLine("[WARNING] Untranslated text at", problem);
      }
    } else {
      console::errorLine(
          "[WARNING] Untranslated texts at",
          std::to_string(problems.size()) + " in " + language.tag +
              " (quillon --check-config lists them), the first: " + problems.front());
    }
  }
}

// The templates and the catalogs of their languages, as the pages render from them.
struct PageSet {
  std::shared_ptr<const html::TemplateSet> templates;
  std::shared_ptr<const i18n::Languages> languages;
};

// Reads the templates and their catalogs, and writes the templates' texts ahead in each
// language. Unless Config.languages names them, only the catalogs that translate every text
// of the pages are offered: a page half in English must not say it is in German.
std::expected<PageSet, std::string> loadPages(const i18n::LanguageSettings& languageSettings) {
  auto templates = html::TemplateSet::loadDirectory("templates");
  if (!templates) return std::unexpected(std::move(templates.error()));
  auto languages = i18n::Languages::load(kCatalogs, languageSettings);
  if (!languages) return std::unexpected(std::move(languages.error()));
  if (languageSettings.offered.empty()) {
    std::vector<i18n::MessageUse> uses = accounts::textsInUse(*templates, "static");
    i18n::LanguageSettings complete = languageSettings;
    std::string left;
    for (const i18n::Language& language : languages->offered()) {
      bool kept = ascii::equalsIgnoreCase(language.tag, i18n::kSourceLanguage) ||
                  ascii::equalsIgnoreCase(language.tag, languageSettings.fallback);
      if (kept ||
          i18n::checkTranslations(language, kCatalogs + "/" + language.tag + ".po", uses).empty()) {
        complete.offered.push_back(language.tag);
      } else {
        left += (left.empty() ? "" : ", ") + language.tag;
      }
    }
    if (!left.empty()) {
      console::errorLine("[INFO] Languages not offered at",
                         left +
                             " (their catalogs leave texts of the pages untranslated; "
                             "Config.languages offers them anyway)");
      languages = i18n::Languages::load(kCatalogs, complete);
      if (!languages) return std::unexpected(std::move(languages.error()));
    }
  }
  auto shared = std::make_shared<const i18n::Languages>(std::move(*languages));
  templates->translateFor(*shared);
  return PageSet{std::make_shared<const html::TemplateSet>(std::move(*templates)),
                 std::move(shared)};
}

// SIGHUP: the templates and their catalogs are read again, and so are the static files' kept
// copies, in the background. A set that does not load leaves the pages as they were.
void reloadPages(accounts::Pages& pages, const http::Router& router,
                 const i18n::LanguageSettings& languageSettings) {
  auto loaded = loadPages(languageSettings);
  if (!loaded) {
    console::errorLine("[ERROR] Failed to reload templates at", loaded.error());
  } else {
    warnOfUntranslatedTexts(*loaded->templates, *loaded->languages, false);
    pages.replaceTemplates(std::move(loaded->templates), std::move(loaded->languages));
    console::stamped("[INFO] Templates reloaded at");
  }
  router.renewStaticCopies();
}

// What each hash thread gets of a core: under a CPU quota of no more CPUs than threads, its
// part of the quota, given in bursts within each of the quota's periods.
credentials::CoreShare hashThreadShare(const http::Cores& cores) {
  if (!cores.quota || cores.quota->cpus() > cores.count) return {};
  return {std::min(1.0, cores.quota->cpus() / cores.count),
          std::chrono::microseconds(cores.quota->period)};
}

// Reads everything start-up reads and, unless checkOnly, serves. A check prints what is wrong
// (the lines start-up would print) or "configuration ok", and starts nothing.
int serve(bool checkOnly) {
  auto configuration = config::readConfig(".");
  if (!configuration) {
    console::errorLine("[FATAL] Error in config file at", configuration.error());
    return 1;
  }
  // First, so that every later line has the chosen form.
  auto logFormat = console::parseFormat(configuration->get("Config.logformat"));
  if (!logFormat) {
    console::errorLine("[FATAL] Error in config file at",
                       config::valueError(*configuration, "Config.logformat", "not text or json"));
    return 1;
  }
  console::useFormat(*logFormat);
  std::string SECRET_KEY = configuration->get("Config.secretkey");
  auto port = config::readWholeNumber(*configuration, "Config.port", 0, 1, 65535);
  if (!port) {
    console::errorLine("[FATAL] Error in config file at", port.error());
    return 1;
  }
  // No port: the system chooses one.
  std::string PORT = *port == 0 ? std::string() : std::to_string(*port);
  std::string HOST = configuration->get("Config.host");
  auto guardSettings = accounts::readGuardSettings(*configuration);
  auto guard = guardSettings ? accounts::Guard::open(std::move(*guardSettings))
                             : std::unexpected(std::move(guardSettings.error()));
  if (!guard) {
    console::errorLine("[FATAL] Error in config file at", guard.error());
    return 1;
  }
  auto limits = http::readServerLimits(*configuration);
  if (!limits) {
    console::errorLine("[FATAL] Error in config file at", limits.error());
    return 1;
  }
  // Every pool is sized by the same cores: the threads', the hash threads' and the database's.
  const http::Cores cores = http::usableCores(limits->threads);
  limits->threads = cores.count;
  auto database = credentials::Store::open(*configuration, cores.count);
  if (!database) {
    console::errorLine("[FATAL] Error in config file at", database.error());
    return 1;
  }

  auto signupSettings = accounts::readSignupSettings(*configuration);
  if (!signupSettings) {
    console::errorLine("[FATAL] Error in config file at", signupSettings.error());
    return 1;
  }
  accounts::SignupPolicy policy =
      accounts::SignupPolicy::open(std::move(*signupSettings), *database);

  auto mail = accounts::readMailSettings(*configuration);
  if (!mail) {
    console::errorLine("[FATAL] Error in config file at", mail.error());
    return 1;
  }

  // Every client behind a trusted proxy shares its address: the proxy limits their connections.
  limits->isProxy = [&trusted =
                         (*guard)->settings().trustedProxies](const http::PeerAddress& peer) {
    return trusted.contains(accounts::peerAddress(peer));
  };

  // The admin listener (health and metrics), off unless an address is given.
  const std::string adminAddress = configuration->get("Config.adminaddress");

  auto cors = http::CorsOrigins::parse(configuration->get("Config.corsorigins"));
  if (!cors) {
    console::errorLine("[FATAL] Error in config file at",
                       config::valueError(*configuration, "Config.corsorigins", cors.error()));
    return 1;
  }

  auto languageSettings = accounts::readLanguageSettings(*configuration);
  if (!languageSettings) {
    console::errorLine("[FATAL] Error in config file at", languageSettings.error());
    return 1;
  }

  // Every setting has been read: what the file or the environment holds beside them is a
  // mistake that would otherwise pass unnoticed.
  if (auto problems = configuration->checkSettings(config::environmentNames()); !problems.empty()) {
    for (const std::string& problem : problems) {
      console::errorLine("[FATAL] Error in config file at", problem);
    }
    return 1;
  }

  if (SECRET_KEY.empty()) {
    console::errorLine("[FATAL] Error in config file at",
                       configuration->path() +
                           ": Config.secretkey: empty: the session cookies are signed and "
                           "enciphered with it (write at least 32 random bytes, e.g. the output "
                           "of: head -c 32 /dev/urandom | base64)");
    return 1;
  }
  if (SECRET_KEY == "placeholderkey") {
    console::untimed(
        "[WARNING] Secret key not set. Please set the secret key to a non-default value.");
  } else if (SECRET_KEY.size() < kShortestGoodSecret) {
    console::errorLine("[WARNING] Secret key shorter than 32 bytes at",
                       "write at least 32 random bytes.");
  }

  http::Router router;
  auto loaded = loadPages(*languageSettings);
  if (!loaded) {
    console::stderrText("[FATAL] Templates failed to load at", loaded.error());
    return checkOnly ? 1 : 2;
  }
  warnOfUntranslatedTexts(*loaded->templates, *loaded->languages, checkOnly);
  if (checkOnly) {
    console::output({"configuration ok"});
    return 0;
  }
  accounts::Pages pages(std::move(loaded->templates), *mail, std::move(loaded->languages),
                        (*guard)->settings().passwordRules, policy.settings.adminContact);
  router.mountStatic("/static", "./static");
  // The files there now are read and compressed before serving, so that even their first
  // requests get the gzip form.
  router.keepStaticAhead();
  session::Store store(SECRET_KEY, (*guard)->settings().secureCookies);
  accounts::LoginMark mark(SECRET_KEY, (*guard)->settings().secureCookies);
  routes::registerRoutes(router, store, **guard, pages, policy, *database, *cors, mark);

  console::stamped("[INFO] Server started at");
  console::untimed("[INFO] Welcome to Quillon! Today we are running on IP " + HOST + " on port " +
                   PORT + ".");
  if (HOST.empty()) {
    console::errorLine("[INFO] Config.host is empty at", "listening on every address.");
  }

  console::errorLine(http::coresHeading(cores), http::coresDetail(cores));
  // Pages first: hashes run on threads from which a page's thread takes the core at once.
  credentials::startHashThreads(cores.count, true, hashThreadShare(cores));
  http::ServerEvents events;
  events.handleSignals = true;
  events.listening = [] { sd_notify(0, "READY=1"); };
  events.reload = [&] {
    sd_notify(0, "RELOADING=1");
    reloadPages(pages, router, *languageSettings);
    sd_notify(0, "READY=1");
  };
  events.stopping = [] {
    sd_notify(0, "STOPPING=1");
    console::stamped("[INFO] Server stopping at");
  };
  http::ServerControl control;
  events.control = &control;

  http::Router adminRouter;
  http::ServerControl adminControl;
  std::atomic<bool> adminFailed{false};
  std::thread admin;
  if (!adminAddress.empty()) {
    routes::registerAdminRoutes(adminRouter, **guard, *database, control, QUILLON_VERSION);
    admin = std::thread([&] {
      http::ServerLimits adminLimits;
      adminLimits.threads = 1;
      http::ServerEvents adminEvents;
      adminEvents.control = &adminControl;
      auto ran = http::listenAndServe(adminAddress, adminRouter, adminLimits, adminEvents);
      if (!ran) {
        console::errorLineNoColon("[FATAL] Admin listener failed to start at", ran.error());
        adminFailed = true;
        control.stop();
      }
    });
  }
  auto served = http::listenAndServe(HOST + ":" + PORT, router, *limits, events);
  adminControl.stop();
  if (admin.joinable()) admin.join();
  if (adminFailed) return 3;
  if (!served) {
    console::errorLineNoColon("[FATAL] Server failed to start at", served.error());
    // Non-zero, so that a supervisor sees the failure and restarts or reports it.
    return 3;
  }
  console::errorLineNoColon(
      "[INFO] Server stopped at",
      "(" + std::to_string(served->cut) + " connections cut at the shutdown timeout)");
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
  if (std::holds_alternative<cli::Help>(command)) {
    console::output({cli::usageText()});
    return 0;
  }
  if (std::holds_alternative<cli::Version>(command)) {
    console::output({"quillon " QUILLON_VERSION});
    return 0;
  }
  if (std::holds_alternative<cli::CheckConfig>(command)) return serve(true);
  if (std::holds_alternative<cli::Serve>(command)) return serve(false);
  return cli::runOwnCommand(command);
}
