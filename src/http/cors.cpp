/*
 * The headers go on before the method check, so the OPTIONS reply that is committed here carries
 * them as well.
 */
#include "http/cors.h"

namespace http {

bool handleCors(Context& ctx) {
  ctx.response.setHeader("Access-Control-Allow-Origin", "*");
  ctx.response.setHeader("Access-Control-Allow-Headers", "*");
  ctx.response.setHeader("Access-Control-Allow-Methods", "*");
  if (ctx.request.method == "OPTIONS") {
    ctx.response.setStatus(200);
    ctx.response.commit();
    return false;
  }
  return true;
}

}  // namespace http
