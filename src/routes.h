// The route table: the one place that says which path runs which handler.
#pragma once

#include "http/router.h"
#include "session/store.h"

namespace routes {

// Registers the middlewares and every route, in their order, on router. store must outlive
// the router.
void registerRoutes(http::Router& router, const session::Store& store);

}  // namespace routes
