/*
 * Formats one answered request for the access log, passing the same values to console::fieldsLine
 * as a readable sentence and as named fields.
 */
#include "http/access_log.h"

#include <cstdio>
#include <string>

#include "log.h"
#include "text/ascii.h"

namespace http {

void logRequest(const Request& request, const Response& response, double seconds,
                std::string_view peer) {
  std::string path;
  // Without a '?' find gives npos and substr keeps the whole target. Spaces and control bytes are
  // written in hex, so a target cannot break the line; a '%' already there stays as it is.
  for (char c : std::string_view(request.target).substr(0, request.target.find('?'))) {
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f) {
      path += c;
    } else {
      path += '%';
      ascii::appendHexByte(path, byte);
    }
  }
  char time[32];
  std::string status = std::to_string(response.status());
  std::string bytes = std::to_string(response.bodyLength());
  // Seconds become milliseconds with one decimal: 0.0031 gives "3.1".
  std::snprintf(time, sizeof time, "%.1f", seconds * 1000);
  std::string millis = time;
  console::fieldsLine("[INFO] Request at",
                      request.method + " " + path + " " + status + " " + bytes + " B " + millis +
                          " ms from " + std::string(peer),
                      {{"method", request.method},
                       {"path", path},
                       {"status", status, true},
                       {"bytes", bytes, true},
                       {"duration_ms", millis, true},
                       {"client", peer}});
}

}  // namespace http
