// Page replies without sockets: what a rendered, a half-rendered and an unknown page leave in the
// reply and the context, and which page the account route picks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts/pages.h"
#include "html/template_set.h"

namespace {

// Checks how template results turn into replies, using a small template set shared by the tests.
// The first test passes status, template name and data to the reply call and compares the response
// with the errors and abort flag left in the context. The second sends cookies to the account
// handler and tells from the body which page it picked. The set is built on first use and lives
// until the program ends, so each Pages object can refer to it.
const html::TemplateSet& templates() {
  static const html::TemplateSet set =
      html::TemplateSet::fromSources({{"hello.html", "hi {{.name}}"},
                                      {"half.html", "a{{.name.x}}"},
                                      {"login.html", "form"},
                                      {"dashboard.html", "board"}})
          .value();
  return set;
}

TEST(PagesTest, ReplyRecordsFailuresAndKeepsWhatRendered) {
  // The preset type survives the reply. "half.html" writes "a" before .x fails on a string, so the
  // body keeps that part and the status stays 200. "none.html" writes nothing: status and type are
  // set, but the reply isn't committed.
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
    pages.reply(ctx, c.status, c.templateName, {{"name", "<b>"}});
    EXPECT_EQ(response.status(), c.status) << c.templateName;
    EXPECT_EQ(response.body(), c.body) << c.templateName;
    EXPECT_EQ(response.header("Content-Type"), c.type) << c.templateName;
    EXPECT_EQ(response.committed(), c.committed) << c.templateName;
    EXPECT_EQ(ctx.errors, c.errors) << c.templateName;
    // The context is aborted exactly when an error was recorded.
    EXPECT_EQ(ctx.aborted, !c.errors.empty()) << c.templateName;
  }
}

TEST(PagesTest, AccountPageFollowsTheLoggedInCookie) {
  // The value must equal "true" after percent-decoding (%74 is "t"), with case respected. When the
  // cookie is sent twice, the first one decides.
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
  for (const auto& c : cases) {
    http::Request request;
    if (c.cookie) request.headers.emplace_back("Cookie", *c.cookie);
    http::Response response;
    http::Context ctx(request, response);
    accounts::handleAccountPage(ctx, pages);
    EXPECT_EQ(response.status(), 200) << c.cookie.value_or("");
    EXPECT_EQ(response.body(), c.body) << c.cookie.value_or("");
  }
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  // renderPage returns a handler, called here at once, while the Pages object it was made from
  // still exists.
  accounts::renderPage(pages, "login.html")(ctx);
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.body(), "form");
}

}  // namespace
