// Page replies and the page handlers: fixed pages, and the account page that shows the log-in
// form or the dashboard.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/router.h"

namespace html {
class TemplateSet;
}

namespace accounts {

// The templates page replies render from, loaded at start-up. Only read, so it may be shared;
// the template set must outlive it.
class Pages {
 public:
  explicit Pages(const html::TemplateSet& templates) : templates_(templates) {}

  // Status and the named template rendered with the values. A rendering failure is recorded
  // in ctx.errors, stops the chain, and keeps what was produced before it.
  void reply(http::Context& ctx, int status, std::string_view templateName,
             const std::map<std::string, std::string>& values = {}) const;

 private:
  const html::TemplateSet& templates_;
};

// A handler that renders one fixed template with status 200 and no values. pages must outlive
// the handler.
http::Handler renderPage(const Pages& pages, std::string templateName);

// GET /account: "dashboard.html" when the first cookie "loggedin" decodes to exactly "true",
// else "login.html".
void handleAccountPage(http::Context& ctx, const Pages& pages);

}  // namespace accounts
