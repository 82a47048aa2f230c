#include "credentials/password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "credentials/hash_threads.h"
#include "metrics/metrics.h"
#include "secure_random.h"
#include "text/ascii.h"

namespace credentials {
namespace {

constexpr std::string_view kPrefix = "bcrypt:";
constexpr std::size_t kMaxPassword = 72;
constexpr int kDefaultCost = 10;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 31;
// "$2b$" + two cost digits + "$" + salt + hash.
constexpr std::size_t kCryptLength = 7 + kSaltChars + kHashChars;
// The shortest stored form: a version without a letter, "$2$".
constexpr std::size_t kMinStoredLength = kCryptLength - 1;
constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string errorText(int err) {
  return std::generic_category().message(err);
}

std::string hashingFailure(int err) {
  if (err == 0) return "bcrypt: hashing failed";
  return "bcrypt: hashing failed: " + errorText(err);
}

// crypt_data is 32 KiB, too much for a worker thread's stack, and it holds the passphrase
// while in use: it lives on the heap and is wiped before it is freed.
class CryptArea {
 public:
  CryptArea() : data_(std::make_unique<crypt_data>()) {}
  ~CryptArea() { OPENSSL_cleanse(data_.get(), sizeof(crypt_data)); }
  CryptArea(const CryptArea&) = delete;
  CryptArea& operator=(const CryptArea&) = delete;
  crypt_data& operator*() { return *data_; }

 private:
  std::unique_ptr<crypt_data> data_;
};

// bcrypt of pass (at most 72 bytes, no NUL) under setting: the 60-character "$2b$" string.
std::expected<std::string, std::string> runCrypt(std::string_view pass, std::string_view setting) {
  CryptArea area;
  crypt_data& data = *area;
  static_assert(kMaxPassword < sizeof data.input && kCryptLength < sizeof data.setting);
  if (pass.size() > kMaxPassword || setting.size() >= sizeof data.setting) {
    return std::unexpected(hashingFailure(0));
  }
  std::memcpy(data.input, pass.data(), pass.size());
  data.input[pass.size()] = '\0';
  std::memcpy(data.setting, setting.data(), setting.size());
  data.setting[setting.size()] = '\0';

  errno = 0;
  const char* out = crypt_rn(data.input, data.setting, &data, sizeof data);
  if (out == nullptr || out[0] == '*') return std::unexpected(hashingFailure(errno));
  std::string result(out);
  if (result.size() != kCryptLength || !result.starts_with("$2b$")) {
    return std::unexpected(hashingFailure(0));
  }
  return result;
}

// A hash on the hash threads, counted into the bcrypt metrics.
std::expected<std::string, std::string> timedHash(std::string_view pass, std::string_view setting) {
  const auto started = std::chrono::steady_clock::now();
  auto hashed = hashYieldingToPages(runCrypt, pass, setting);
  metrics::Service& m = metrics::service();
  m.bcryptSeconds.observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  if (!hashed) m.bcryptFailures.add();
  return hashed;
}

struct Parsed {
  std::string_view version;  // digit and optional letter
  std::string_view cost;     // two digits
  std::string_view salt;
};

std::optional<Parsed> parseStored(std::string_view s) {
  if (s.size() < kMinStoredLength || s[0] != '$') return std::nullopt;
  std::size_t i = 1;
  if (s[i] < '0' || s[i] > '2') return std::nullopt;
  ++i;
  if (ascii::isAlpha(s[i])) ++i;
  Parsed parsed;
  parsed.version = s.substr(1, i - 1);
  if (s[i++] != '$') return std::nullopt;
  if (!ascii::isDigit(s[i]) || !ascii::isDigit(s[i + 1])) return std::nullopt;
  const int cost = (s[i] - '0') * 10 + (s[i + 1] - '0');
  if (cost < kMinCost || cost > kMaxCost) return std::nullopt;
  parsed.cost = s.substr(i, 2);
  i += 2;
  if (s[i++] != '$') return std::nullopt;
  parsed.salt = s.substr(i, kSaltChars);
  if (parsed.salt.find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  return parsed;
}

}  // namespace

std::expected<std::string, std::string> computeBcrypt(int cost, std::string_view pass) {
  if (pass.size() > kMaxPassword) {
    return std::unexpected("bcrypt: password length exceeds 72 bytes");
  }
  // crypt_rn would stop at the NUL and hash a shorter password than the mail server does.
  if (pass.find('\0') != std::string_view::npos) {
    return std::unexpected("bcrypt: password contains a NUL byte");
  }
  if (cost < kMinCost) cost = kDefaultCost;
  if (cost > kMaxCost) {
    return std::unexpected("bcrypt: cost " + std::to_string(cost) +
                           " is outside allowed range (4,31)");
  }

  std::array<char, kSaltBytes> salt{};
  if (auto filled = secure_random::fill(salt); !filled) return std::unexpected(filled.error());
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // "$2b$": libxcrypt's "$2a$" alters the hash of some 8-bit passwords; "$2b$" is plain bcrypt.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt.data(),
                       static_cast<int>(salt.size()), setting.data(),
                       static_cast<int>(setting.size())) == nullptr) {
    return std::unexpected(hashingFailure(errno));
  }

  auto hashed = timedHash(pass, setting.data());
  if (!hashed) return std::unexpected(hashed.error());
  // Stored as "$2a$": for this salt, the same bytes any standard bcrypt gives for "$2a$".
  (*hashed)[2] = 'a';
  return std::string(kPrefix) + *hashed;
}

bool verifyBcrypt(std::string_view hash, std::string_view pass) {
  std::string_view stored = hash;
  if (stored.starts_with(kPrefix)) stored.remove_prefix(kPrefix.size());
  const std::optional<Parsed> parsed = parseStored(stored);
  if (!parsed) return false;

  pass = pass.substr(0, std::min(pass.size(), kMaxPassword));
  if (pass.find('\0') != std::string_view::npos) return false;

  // Every version computes the same for passwords of at most 72 bytes.
  std::string setting = "$2b$";
  setting.append(parsed->cost).append("$").append(parsed->salt);
  const auto computed = timedHash(pass, setting);
  if (!computed) return false;

  // libxcrypt may re-encode the salt's last character, so only its hash part is taken.
  std::string rebuilt = "$";
  rebuilt.append(parsed->version).append("$").append(parsed->cost).append("$");
  rebuilt.append(parsed->salt)
      .append(std::string_view(*computed).substr(kCryptLength - kHashChars));
  return rebuilt.size() == stored.size() &&
         CRYPTO_memcmp(rebuilt.data(), stored.data(), stored.size()) == 0;
}

}  // namespace credentials
