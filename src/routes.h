// The route table: the one place that says which path runs which handler.
#pragma once

#include "accounts/guard.h"
#include "accounts/pages.h"
#include "accounts/signup_settings.h"
#include "credentials/store.h"
#include "http/cors.h"
#include "http/router.h"
#include "session/store.h"

namespace routes {

// Registers the middlewares and every route, in their order, on router. store, guard, pages,
// policy, database and cors must outlive the router.
void registerRoutes(http::Router& router, const session::Store& store, const accounts::Guard& guard,
                    const accounts::Pages& pages, const accounts::SignupPolicy& policy,
                    const credentials::Store& database, const http::CorsOrigins& cors);

}  // namespace routes
