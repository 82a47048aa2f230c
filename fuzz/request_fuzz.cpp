// Raw bytes on one connection, through the HTTP parser, the router, the session and CORS
// middlewares and every handler, to the replies the server would write. The credentials file
// is opened read-only, so runs never change it and stay repeatable. Findings: a crash, a
// sanitizer report, a hang, or a reply stream that is not HTTP/1.1 replies with clean heads.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "credentials/password_hash.h"
#include "credentials/store.h"
#include "html/template_set.h"
#include "http/exchange.h"
#include "i18n/languages.h"
#include "routes.h"
#include "session/store.h"
#include "state/memory_store.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "request finding: %s\n", what);
    abort();
  }
}

// The guard with every rate limit off, so that a reply does not depend on the inputs before it.
accounts::Guard unlimitedGuard() {
  auto configuration =
      config::parseConfig("config.properties",
                          "Config.signuprate=0\nConfig.challengerate=0\nConfig.loginrate=0\n"
                          "Config.userloginrate=0\nConfig.usernamerate=0\n",
                          {});
  auto settings = accounts::readGuardSettings(configuration.value());
  return accounts::Guard(settings.value(), std::make_unique<state::MemoryStore>());
}

// Sign-up settings at their defaults, with Quillon's own store beside the credentials file.
accounts::SignupSettings ownStoreBeside(const std::string& location) {
  accounts::SignupSettings settings;
  settings.ownLocation = location + ".own";
  return settings;
}

// The templates with their texts written ahead for languages, as the service renders them.
html::TemplateSet translated(html::TemplateSet templates, const i18n::Languages& languages) {
  templates.translateFor(languages);
  return templates;
}

struct Service {
  // The shipped catalogs, so that fuzzed Accept-Language and lang cookies pick among them.
  std::shared_ptr<const i18n::Languages> languages = std::make_shared<const i18n::Languages>(
      i18n::Languages::load(QUILLON_SOURCE_DIR "/templates/locales", {}).value());
  html::TemplateSet templates;
  accounts::Pages pages{
      std::shared_ptr<const html::TemplateSet>(&templates, [](const html::TemplateSet*) {}),
      {},
      languages};
  credentials::Store database;
  session::Store store{"fuzz-secret-key"};
  accounts::Guard guard = unlimitedGuard();
  accounts::LoginMark mark{"fuzz-secret-key", false};
  // A list, so that fuzzed Origin headers reach the origin parser.
  http::CorsOrigins cors =
      http::CorsOrigins::parse("https://pages.example, http://[::1]:8080").value();
  accounts::SignupPolicy policy;
  http::Router router;

  Service(html::TemplateSet loaded, std::string location)
      : templates(translated(std::move(loaded), *languages)),
        database(location),
        policy(accounts::SignupPolicy::open(ownStoreBeside(location), database)) {
    router.mountStatic("/static", QUILLON_SOURCE_DIR "/static");
    routes::registerRoutes(router, store, guard, pages, policy, database, cors, mark);
  }
};

// A credentials file with one account, "ann" with password "secret" (a cheap cost, so a
// fuzzed log-in that guesses it stays fast).
std::string makeCredentials() {
  char pattern[] = "/tmp/quillon-fuzz-request-XXXXXX";
  std::string path = std::string(mkdtemp(pattern)) + "/credentials.db";
  sqlite3* db = nullptr;
  require(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "cannot create the credentials file");
  std::string value = "bcrypt:" + credentials::computeBcrypt(4, "secret").value();
  std::string sql =
      "CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
      "INSERT INTO passwords VALUES ('ann', '" +
      value + "');";
  require(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "cannot fill it");
  sqlite3_close(db);
  return "file:" + path + "?mode=ro";
}

Service& service() {
  static Service* s = [] {
    auto templates = html::TemplateSet::loadDirectory(QUILLON_SOURCE_DIR "/templates");
    require(templates.has_value(), "the page templates do not load");
    return new Service(std::move(*templates), makeCredentials());
  }();
  return *s;
}

// Every reply starts with a status line, and its head is lines ended by CR LF only, so that
// nothing a client sent can split a header.
void checkReplies(std::string_view sent) {
  while (!sent.empty()) {
    require(sent.starts_with("HTTP/1.1 "), "bytes that do not start a reply");
    size_t headEnd = sent.find("\r\n\r\n");
    require(headEnd != std::string_view::npos, "a reply head without its end");
    std::string_view head = sent.substr(0, headEnd + 2);
    for (size_t i = 0; i < head.size(); ++i) {
      if (head[i] == '\n') require(i > 0 && head[i - 1] == '\r', "a bare LF in a reply head");
      if (head[i] == '\r') require(i + 1 < head.size() && head[i + 1] == '\n', "a bare CR");
      require(head[i] != '\0', "a NUL in a reply head");
    }
    sent.remove_prefix(headEnd + 4);
    if (head.starts_with("HTTP/1.1 100 ")) continue;
    // The body's length. A reply to HEAD announces a length but sends nothing, so what
    // follows it is the next reply or the end.
    size_t length = 0;
    size_t at = head.find("\r\nContent-Length: ");
    if (at != std::string_view::npos) {
      length = std::stoul(std::string(head.substr(at + 18, head.find('\r', at + 18) - at - 18)));
    }
    bool bodyFollows = length <= sent.size() && !sent.substr(0, length).starts_with("HTTP/1.1 ");
    if (bodyFollows) {
      sent.remove_prefix(length);
    } else {
      require(sent.empty() || sent.starts_with("HTTP/1.1 "), "a body shorter than its length");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  service();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view received(reinterpret_cast<const char*>(data), size);
  std::string failure;
  std::string sent = http::serveBytes(received, service().router, {}, &failure);
  require(failure.empty(), "serving the request threw (the parser, a handler or an allocation)");
  checkReplies(sent);
  return 0;
}
