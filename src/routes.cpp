/*
 * Binds the server's paths to their handlers. registerRoutes puts the session, security header and
 * CORS middleware on the router and then adds the pages, the API calls and the forms;
 * registerAdminRoutes adds the liveness, readiness and metrics endpoints. The handlers keep
 * references to the objects passed in, such as the guard, the pages and the database, so those
 * must live as long as the handlers can be called.
 */
#include "routes.h"

#include <string>
#include <utility>

#include "accounts/audio.h"
#include "accounts/handlers.h"
#include "accounts/languages.h"
#include "accounts/pages.h"
#include "accounts/security_headers.h"
#include "credentials/hash_threads.h"
#include "http/cors.h"
#include "http/reply.h"
#include "metrics/metrics.h"
#include "session/middleware.h"

namespace routes {

void registerRoutes(http::Router& router, const session::Store& store, const accounts::Guard& guard,
                    const accounts::Pages& pages, const accounts::SignupPolicy& policy,
                    const credentials::Store& database, const http::CorsOrigins& cors,
                    const accounts::LoginMark& mark) {
  router.use(session::sessionMiddleware("currentsession", store));
  router.use(accounts::securityHeaders);
  // The lambda fits handleCors, which also needs the allowed origins, to the one-argument form
  // used for middleware.
  router.use([&cors](http::Context& ctx) { return http::handleCors(ctx, cors); });

  router.add(
      "GET", "/signup",
      [&guard, &pages, &policy](http::Context& ctx) {
        accounts::handleSignupPage(ctx, guard, pages, policy);
      },
      http::RunOn::PageWorker);
  router.add(
      "GET", "/signup/audio",
      [&guard](http::Context& ctx) { accounts::handleSignupAudio(ctx, guard); },
      http::RunOn::PageWorker);
  router.add("GET", "/account", [&pages, &mark](http::Context& ctx) {
    accounts::handleAccountPage(ctx, pages, mark);
  });
  router.add("GET", "/language", [&guard, &pages](http::Context& ctx) {
    accounts::handleLanguageSwitch(ctx, pages, guard.settings().secureCookies);
  });
  router.add(
      "POST", "/api/signup",
      [&guard, &pages, &policy, &database](http::Context& ctx) {
        accounts::handleSignup(ctx, guard, pages, policy, database);
      },
      http::RunOn::Worker);
  // Turns a handler that needs the guard and the database into one that takes only the context.
  // The inner lambda copies the function pointer, a parameter that is gone after this call, and
  // refers to the caller's own guard and database, so it stays valid after registerRoutes returns.
  auto withCredentials = [&guard, &database](void (*handler)(http::Context&, const accounts::Guard&,
                                                             const credentials::Store&)) {
    return [handler, &guard, &database](http::Context& ctx) { handler(ctx, guard, database); };
  };
  // Login is written out because its handler also takes the login mark, which withCredentials does
  // not pass.
  router.add(
      "POST", "/api/login",
      [&guard, &database, &mark](http::Context& ctx) {
        accounts::handleLogin(ctx, guard, database, mark);
      },
      http::RunOn::Worker);
  router.add("POST", "/api/deleteacct", withCredentials(accounts::handleDeleteAccount),
             http::RunOn::Worker);
  router.add("POST", "/api/changepass", withCredentials(accounts::handleChangePassword),
             http::RunOn::Worker);

  // The pages' forms, for browsers without scripts.
  auto form = [&guard, &pages, &database, &mark](
                  void (*handler)(http::Context&, const accounts::Guard&, const accounts::Pages&,
                                  const credentials::Store&, const accounts::LoginMark&)) {
    // The same wrapping as in withCredentials, with the pages and the login mark added.
    return [handler, &guard, &pages, &database, &mark](http::Context& ctx) {
      handler(ctx, guard, pages, database, mark);
    };
  };
  router.add(
      "POST", "/signup",
      [&guard, &pages, &policy, &database](http::Context& ctx) {
        accounts::handleSignupForm(ctx, guard, pages, policy, database);
      },
      http::RunOn::Worker);
  router.add("GET", "/held", [&pages, &policy](http::Context& ctx) {
    accounts::showHeldPage(ctx, pages, policy, 200,
                           accounts::nameInQuery(ctx.request).value_or(std::string()));
  });
  router.add("POST", "/account", form(accounts::handleLoginForm), http::RunOn::Worker);
  router.add("POST", "/account/changepass", form(accounts::handleChangePasswordForm),
             http::RunOn::Worker);
  router.add("POST", "/account/deleteacct", form(accounts::handleDeleteAccountForm),
             http::RunOn::Worker);

  // The pages that know who is logged in, and the one a sign-up leads to.
  router.add("GET", "/account/logout",
             [&pages, &mark](http::Context& ctx) { accounts::handleLogoutPage(ctx, pages, mark); });
  router.add("GET", "/account/deleteacct",
             accounts::accountFormPage(pages, mark, "deleteacct.html"));
  router.add("GET", "/account/changepass",
             accounts::accountFormPage(pages, mark, "changepass.html"));
  router.add("GET", "/success",
             [&pages](http::Context& ctx) { accounts::handleSuccessPage(ctx, pages); });

  // Pages that need nothing but their template. Path and file name are separate columns because
  // they can differ, as "/" and index.html do.
  static const std::pair<const char*, const char*> kPages[] = {
      {"/usererror", "usererror.html"},
      {"/accounterror", "accounterror.html"},
      {"/badcaptcha", "badcaptcha.html"},
      {"/signuperror", "signuperror.html"},
      {"/loginerror", "loginerror.html"},
      {"/invalidtoken", "invalidtoken.html"},
      {"/invaliduser", "invaliduser.html"},
      {"/badpassword", "badpassword.html"},
      {"/baduser", "baduser.html"},
      {"/taken", "taken.html"},
      {"/", "index.html"},
      {"/quillon", "quillon.html"},
  };
  for (const auto& [path, templateName] : kPages) {
    router.add("GET", path, accounts::renderPage(pages, templateName));
  }
}

namespace {

// What does not answer, or empty when all does.
std::string notReady(const accounts::Guard& guard, const credentials::Store& database,
                     const http::ServerControl& service) {
  // Checked first, so that a stopping server says so without asking for a database connection.
  if (service.stopping()) return "stopping";
  credentials::Handle handle = database.get_db_connection();
  auto looked = handle.lookup("");
  // Closed before either result is looked at, so the handle is closed after a failed lookup too.
  // Only errors count here: whether the name was found makes no difference, and the lookup's error
  // is given before the close's.
  auto closed = handle.close();
  if (!looked) return "credentials database: " + looked.error();
  if (!closed) return "credentials database: " + closed.error();
  // The state store is asked last, under the deadline that the budget hands to the lambda. Only a
  // failure counts; the value of a successful answer is ignored.
  state::Budget budget;
  auto given = budget.spend([&](state::Deadline deadline) {
    return guard.store().refund("quillon:health", {1, 1}, deadline);
  });
  if (!given) return "state store: " + given.error();
  return {};
}

}  // namespace

void registerAdminRoutes(http::Router& router, const accounts::Guard& guard,
                         const credentials::Store& database, const http::ServerControl& service,
                         std::string version) {
  // Asks neither the database nor the state store, so it can still answer ok while /readyz reports
  // one of them down.
  router.add("GET", "/livez", [](http::Context& ctx) { http::textReply(ctx, 200, "ok"); });
  // Runs on a worker, since notReady has to wait for the database and the state store. While the
  // server is stopping, the reply is 503 with "not ready: stopping".
  router.add(
      "GET", "/readyz",
      [&guard, &database, &service](http::Context& ctx) {
        std::string problem = notReady(guard, database, service);
        if (problem.empty()) return http::textReply(ctx, 200, "ready");
        http::textReply(ctx, 503, "not ready: " + problem);
      },
      http::RunOn::Worker);
  // The closure owns the version string, because the parameter is gone once registration returns.
  router.add("GET", "/metrics", [version = std::move(version)](http::Context& ctx) {
    http::beginReply(ctx, 200, "text/plain; version=0.0.4; charset=utf-8");
    // Built anew for each request. Each gauge carries a function that reads its current number, so
    // no values are kept between requests.
    std::vector<metrics::Gauge> gauges = {
        {"quillon_open_connections", "Connections open now, on every listener.",
         [] { return static_cast<double>(metrics::service().openConnections.load()); }},
        {"quillon_hash_threads_busy", "Hash threads computing a hash now.",
         [] { return static_cast<double>(credentials::busyHashThreads()); }},
        {"quillon_requests_waiting_for_worker",
         "Requests taken by a worker pool and not yet started (most wait behind password hashes).",
         [] { return static_cast<double>(metrics::service().waitingForWorker.load()); }}};
    ctx.response.write(metrics::render(gauges, version));
  });
}

}  // namespace routes
