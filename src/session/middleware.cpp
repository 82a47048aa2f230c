#include "session/middleware.h"

#include <memory>

namespace session {

http::Middleware sessionMiddleware(std::string name) {
  auto owned = std::make_shared<const std::string>(std::move(name));
  return [owned](http::Context& ctx) {
    ctx.session = Slot{*owned};
    return true;
  };
}

}  // namespace session
