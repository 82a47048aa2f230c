#include "accounts/pages.h"

#include "http/reply.h"

namespace accounts {

http::Handler renderPage(std::string templateName) {
  return [templateName = std::move(templateName)](http::Context& ctx) {
    http::pageReply(ctx, 200, templateName);
  };
}

void handleAccountPage(http::Context& ctx) {
  // The browser's own script sets this cookie after a log-in; it only picks the page.
  std::optional<std::string> cookie = ctx.request.cookie("loggedin");
  std::optional<std::string> decoded = cookie ? http::decodeQueryComponent(*cookie) : std::nullopt;
  bool loggedIn = decoded && *decoded == "true";
  http::pageReply(ctx, 200, loggedIn ? "dashboard.html" : "login.html");
}

}  // namespace accounts
