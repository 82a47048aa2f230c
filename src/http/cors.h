// The cross-origin middleware: three permissive headers on every routed and unmatched reply;
// every OPTIONS request is answered here with 200 and an empty body.
#pragma once

#include "http/context.h"

namespace http {

bool handleCors(Context& ctx);

}  // namespace http
