// What the server counts for each reply it sends: one request of its route and status, and
// its duration.
#pragma once

#include <string>

namespace metrics {

// route is the server's own name for the matched route (stable for the process's life), or
// null for a reply that counts nowhere. Safe for concurrent use.
void countReply(const std::string* route, int status, double seconds);

}  // namespace metrics
