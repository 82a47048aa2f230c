// The route table: the one place that says which path runs which handler.
#pragma once

#include "accounts/guard.h"
#include "accounts/login_mark.h"
#include "accounts/pages.h"
#include "accounts/signup_settings.h"
#include "credentials/store.h"
#include "http/cors.h"
#include "http/router.h"
#include "http/server.h"
#include "session/store.h"

namespace routes {

// Registers the middlewares and every route, in their order, on router. store, guard, pages,
// policy, database, cors and mark must outlive the router.
void registerRoutes(http::Router& router, const session::Store& store, const accounts::Guard& guard,
                    const accounts::Pages& pages, const accounts::SignupPolicy& policy,
                    const credentials::Store& database, const http::CorsOrigins& cors,
                    const accounts::LoginMark& mark);

// The admin listener's routes: GET /livez (the process serves), GET /readyz (the credentials
// database and the state store answer, and service is not stopping; else 503 naming what
// fails) and GET /metrics (Prometheus's text format). guard, database and service must outlive
// the router.
void registerAdminRoutes(http::Router& router, const accounts::Guard& guard,
                         const credentials::Store& database, const http::ServerControl& service,
                         std::string version);

}  // namespace routes
