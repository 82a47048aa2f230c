// The server's limits as the configuration sets them. Apart from server.cpp, which alone
// includes Asio and Beast.
#include <utility>

#include "config/values.h"
#include "http/server.h"

namespace http {

std::expected<ServerLimits, std::string> readServerLimits(const config::Config& configuration) {
  constexpr std::uint64_t kMostAllowed = 1000000;
  ServerLimits limits;
  const std::pair<std::string_view, unsigned*> keys[] = {
      {"Config.headertimeout", &limits.headerTimeout},
      {"Config.idletimeout", &limits.idleTimeout},
      {"Config.maxconnections", &limits.maxConnections},
      {"Config.bodytimeout", &limits.bodyTimeout},
      {"Config.writetimeout", &limits.writeTimeout},
      {"Config.maxconnectionsperclient", &limits.maxConnectionsPerClient},
      {"Config.queuetimeout", &limits.queueTimeout},
      {"Config.shutdowntimeout", &limits.shutdownTimeout}};
  for (const auto& [key, field] : keys) {
    auto value = config::readWholeNumber(configuration, key, *field, 0, kMostAllowed);
    if (!value) return std::unexpected(value.error());
    *field = static_cast<unsigned>(*value);
  }
  // A thread count past any machine's cores would only cost memory and switches.
  constexpr std::uint64_t kMostThreads = 1024;
  auto threads = config::readWholeNumber(configuration, "Config.threads", 0, 0, kMostThreads);
  if (!threads) return std::unexpected(threads.error());
  limits.threads = static_cast<unsigned>(*threads);
  auto accessLog = config::readTruth(configuration, "Config.accesslog", limits.accessLog);
  if (!accessLog) return std::unexpected(accessLog.error());
  limits.accessLog = *accessLog;
  return limits;
}

}  // namespace http
