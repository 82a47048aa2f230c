// Page replies without sockets: what a rendered, a half-rendered and an unknown page leave in the
// reply and the context, and which page the account route picks and whom it names.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <ctime>

#include "accounts/pages.h"
#include "html/template_set.h"
#include "session/login_cookie.h"

namespace {

const html::TemplateSet& templates() {
  // Built on first use and kept until the program ends, so the reference handed out outlives each
  // Pages made from it. The fixed words "form" and "board" show in a reply's body which page was
  // picked, and the text after them which values reached it.
  static const html::TemplateSet set =
      html::TemplateSet::fromSources({{"hello.html", "hi {{.name}}"},
                                      {"half.html", "a{{.name.x}}"},
                                      {"login.html", "form{{.username}}"},
                                      {"dashboard.html", "board{{.username}}{{.notice}}"}})
          .value();
  return set;
}

// Four outcomes: a full page, a full page with a type set beforehand, one that fails midway and
// one that doesn't exist. The midway failure keeps the "a" already written and counts as
// committed; the unknown page keeps its status and type but has no body and stays uncommitted.
TEST(PagesTest, ReplyRecordsFailuresAndKeepsWhatRendered) {
  const struct {
    std::string templateName;
    std::optional<std::string> presetType;  // a Content-Type set before the reply
    int status;
    std::string body;
    std::string type;
    bool committed;
    std::vector<std::string> errors;
  } cases[] = {
      {"hello.html", std::nullopt, 201, "hi &lt;b&gt;", "text/html; charset=utf-8", true, {}},
      {"hello.html", "text/plain", 200, "hi &lt;b&gt;", "text/plain", true, {}},
      {"half.html",
       std::nullopt,
       200,
       "a",
       "text/html; charset=utf-8",
       true,
       {"half.html:1: executing \"half.html\": can't evaluate field x in type string"}},
      {"none.html",
       std::nullopt,
       403,
       "",
       "text/html; charset=utf-8",
       false,
       {"no such template \"none.html\""}},
  };
  const accounts::Pages pages(templates());
  for (const auto& c : cases) {
    http::Request request;
    http::Response response;
    http::Context ctx(request, response);
    if (c.presetType) response.setHeader("Content-Type", *c.presetType);
    // The markup in the name shows that values are escaped. Being a plain string, it also has no
    // field x, which is what stops half.html after its first letter.
    pages.reply(ctx, c.status, c.templateName, {{"name", "<b>"}});
    EXPECT_EQ(response.status(), c.status) << c.templateName;
    EXPECT_EQ(response.body(), c.body) << c.templateName;
    EXPECT_EQ(response.header("Content-Type"), c.type) << c.templateName;
    EXPECT_EQ(response.committed(), c.committed) << c.templateName;
    EXPECT_EQ(ctx.errors, c.errors) << c.templateName;
    // The context is aborted exactly when an error was recorded, even if part of the page was
    // written.
    EXPECT_EQ(ctx.aborted, !c.errors.empty()) << c.templateName;
  }
}

// Shared by the log-in marks and the cookies issued directly in the tests, so that one can verify
// the other's.
constexpr char kSecret[] = "test-secret";

// The value is percent-decoded before it is compared (%74 is "t"), the comparison is
// case-sensitive, and of two cookies with the same name the first decides.
TEST(PagesTest, AccountPageFollowsTheLoggedInCookie) {
  const struct {
    std::optional<std::string> cookie;
    std::string body;
  } cases[] = {
      {std::nullopt, "form"},
      {"loggedin=true", "board"},
      {"loggedin=%74rue", "board"},
      {"loggedin=True", "form"},
      {"loggedin=false", "form"},
      {"loggedin=true; loggedin=false", "board"},
      {"loggedin=false; loggedin=true", "form"},
  };
  const accounts::Pages pages(templates());
  const accounts::LoginMark mark(kSecret, false);
  for (const auto& c : cases) {
    http::Request request;
    if (c.cookie) request.headers.emplace_back("Cookie", *c.cookie);
    http::Response response;
    http::Context ctx(request, response);
    accounts::handleAccountPage(ctx, pages, mark);
    EXPECT_EQ(response.status(), 200) << c.cookie.value_or("");
    EXPECT_EQ(response.body(), c.body) << c.cookie.value_or("");
  }
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  // renderPage returns a handler, called here at once. With no username given, the placeholder
  // renders as nothing and only "form" is left.
  accounts::renderPage(pages, "login.html")(ctx);
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.body(), "form");
}

// A cookie that verifies gives the dashboard with its user's name. One that is expired, signed
// with another key or damaged gives the log-in form, just as having no cookie does.
TEST(PagesTest, AccountPageNamesTheUserOfAValidLogInCookie) {
  const std::int64_t now = std::time(nullptr);
  const std::string valid = session::LoginCookies(kSecret).issue("ann", now).value();
  // Issued five seconds longer ago than the lifetime, so it has already run out when the handler
  // checks it.
  const std::string expired =
      session::LoginCookies(kSecret).issue("ann", now - session::kLoginLifetimeSeconds - 5).value();
  const std::string foreign = session::LoginCookies("other secret").issue("ann", now).value();
  const struct {
    std::string cookie;
    std::string query;
    std::string body;
  } cases[] = {
      {"accountlogin=" + valid, "", "boardann"},
      {"accountlogin=" + valid, "changed=password", "boardannYour password has been changed."},
      {"accountlogin=" + expired, "", "form"},
      {"accountlogin=" + foreign, "", "form"},
      {"accountlogin=" + valid.substr(1), "", "form"},
      // The name a new account's page links with fills the form; only a name the service
      // could have made.
      {"", "username=carol.b", "formcarol.b"},
      {"", "username=Carol", "form"},
      {"", "username=%3Cb%3E", "form"},
  };
  const accounts::Pages pages(templates());
  const accounts::LoginMark mark(kSecret, false);
  for (const auto& c : cases) {
    http::Request request;
    if (!c.cookie.empty()) request.headers.emplace_back("Cookie", c.cookie);
    // The query is passed still encoded. %3Cb%3E decodes to <b>, and the expected bare "form"
    // shows that such a name is dropped, not merely escaped.
    request.query = c.query;
    http::Response response;
    http::Context ctx(request, response);
    accounts::handleAccountPage(ctx, pages, mark);
    EXPECT_EQ(response.body(), c.body) << c.cookie << " " << c.query;
  }
}

TEST(PagesTest, LogInCookieIsHttpOnlyStrictAndEndsAtLogOut) {
  const std::int64_t now = std::time(nullptr);
  const accounts::Pages pages(templates());
  // The Secure attribute must follow the flag given to LoginMark, while the other attributes stay
  // the same either way.
  for (bool secure : {false, true}) {
    const accounts::LoginMark mark(kSecret, secure);
    http::Request request;
    http::Response response;
    http::Context ctx(request, response);
    mark.set(ctx, "ann");
    std::string header(response.header("Set-Cookie").value_or(""));
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(header.rfind("accountlogin=", 0), 0u) << header;
    // 43200 seconds is 12 hours.
    EXPECT_NE(header.find("; Max-Age=43200; HttpOnly"), std::string::npos) << header;
    EXPECT_EQ(header.find("; Secure") != std::string::npos, secure) << header;
    EXPECT_NE(header.find("; SameSite=Strict"), std::string::npos) << header;
    // "accountlogin=" is 13 characters long, so the value runs from offset 13 to the first
    // semicolon.
    std::string value = header.substr(13, header.find(';') - 13);
    // Verified by a separately built LoginCookies, which shows that the secret alone is enough to
    // read the name back.
    EXPECT_EQ(session::LoginCookies(kSecret).verify(value, now).value(), "ann");
  }
  const accounts::LoginMark mark(kSecret, false);
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  accounts::handleLogoutPage(ctx, pages, mark);
  std::string header(response.header("Set-Cookie").value_or(""));
  // Logging out sends the same cookie name with an empty value and a Max-Age of 0, which makes the
  // browser drop the cookie it holds. A browser matches cookies by path too, so the path is
  // checked as well.
  EXPECT_EQ(header.rfind("accountlogin=; Path=/; Expires=", 0), 0u) << header;
  EXPECT_NE(header.find("; Max-Age=0; HttpOnly"), std::string::npos) << header;
}

}  // namespace
