#include "routes.h"

#include <string>
#include <utility>

#include "accounts/handlers.h"
#include "accounts/pages.h"
#include "http/cors.h"
#include "session/middleware.h"

namespace routes {

void registerRoutes(http::Router& router, const session::Store& store,
                    const accounts::Guard& guard) {
  router.use(session::sessionMiddleware("currentsession", store));
  router.use(http::handleCors);

  auto guarded = [&guard](void (*handler)(http::Context&, const accounts::Guard&)) {
    return [handler, &guard](http::Context& ctx) { handler(ctx, guard); };
  };
  router.add("GET", "/signup", guarded(accounts::handleSignupPage), http::RunOn::Worker);
  router.add("GET", "/account", accounts::handleAccountPage);
  router.add("POST", "/api/signup", guarded(accounts::handleSignup), http::RunOn::Worker);
  router.add("POST", "/api/login", guarded(accounts::handleLogin), http::RunOn::Worker);
  router.add("POST", "/api/deleteacct", guarded(accounts::handleDeleteAccount),
             http::RunOn::Worker);
  router.add("POST", "/api/changepass", guarded(accounts::handleChangePassword),
             http::RunOn::Worker);

  static const std::pair<const char*, const char*> kPages[] = {
      {"/account/logout", "logout.html"},
      {"/account/deleteacct", "deleteacct.html"},
      {"/account/changepass", "changepass.html"},
      {"/usererror", "usererror.html"},
      {"/accounterror", "accounterror.html"},
      {"/badcaptcha", "badcaptcha.html"},
      {"/signuperror", "signuperror.html"},
      {"/loginerror", "loginerror.html"},
      {"/invalidtoken", "invalidtoken.html"},
      {"/invaliduser", "invaliduser.html"},
      {"/badpassword", "badpassword.html"},
      {"/baduser", "baduser.html"},
      {"/success", "success.html"},
      {"/taken", "taken.html"},
      {"/", "index.html"},
      {"/quillon", "quillon.html"},
  };
  for (const auto& [path, templateName] : kPages) {
    router.add("GET", path, accounts::renderPage(templateName));
  }
}

}  // namespace routes
