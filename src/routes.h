// The route table: the one place that says which path runs which handler.
#pragma once

#include "http/router.h"

namespace routes {

// Registers the middlewares and every route, in their order, on router.
void registerRoutes(http::Router& router);

}  // namespace routes
