// The page handlers: fixed pages, and the account page that shows the log-in form or the
// dashboard.
#pragma once

#include <string>

#include "http/router.h"

namespace accounts {

// A handler that renders one fixed template with status 200 and no values.
http::Handler renderPage(std::string templateName);

// GET /account: "dashboard.html" when the first cookie "loggedin" decodes to exactly "true",
// else "login.html".
void handleAccountPage(http::Context& ctx);

}  // namespace accounts
