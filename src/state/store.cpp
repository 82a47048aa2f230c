/*
 * Hashes form tokens into store keys and opens the store an address names. An address that does
 * not parse returns its error before any Redis store is constructed.
 */
#include "state/store.h"

#include "state/hex_digest.h"
#include "state/memory_store.h"
#include "state/redis_store.h"

namespace state {

std::string challengeKey(std::string_view formToken) {
  return "quillon:spent:" + sha256Hex(formToken);
}

std::expected<std::unique_ptr<StateStore>, std::string> openStateStore(std::string_view address) {
  if (address.empty()) return std::make_unique<MemoryStore>();
  auto redis = parseRedisAddress(address);
  if (!redis) return std::unexpected(redis.error());
  return std::make_unique<RedisStore>(std::move(*redis));
}

}  // namespace state
