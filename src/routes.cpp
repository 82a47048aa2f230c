#include "routes.h"

namespace routes {

void registerRoutes(http::Router&) {}

}  // namespace routes
