#include "accounts/pages.h"

#include "html/template_set.h"
#include "http/reply.h"

namespace accounts {

void Pages::reply(http::Context& ctx, int status, std::string_view templateName,
                  const std::map<std::string, std::string>& values) const {
  http::beginReply(ctx, status, http::kHtmlType);
  std::string out;
  std::expected<void, std::string> rendered = templates_.render(templateName, values, out);
  if (!out.empty()) ctx.response.write(out);
  if (!rendered) {
    ctx.errors.push_back(rendered.error());
    ctx.aborted = true;
  }
}

http::Handler renderPage(const Pages& pages, std::string templateName) {
  return [&pages, templateName = std::move(templateName)](http::Context& ctx) {
    pages.reply(ctx, 200, templateName);
  };
}

void handleAccountPage(http::Context& ctx, const Pages& pages) {
  // The browser's own script sets this cookie after a log-in; it only picks the page.
  std::optional<std::string> cookie = ctx.request.cookie("loggedin");
  std::optional<std::string> decoded = cookie ? http::decodeQueryComponent(*cookie) : std::nullopt;
  bool loggedIn = decoded && *decoded == "true";
  pages.reply(ctx, 200, loggedIn ? "dashboard.html" : "login.html");
}

}  // namespace accounts
