#include "credentials/password_hash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "secure_random.h"

namespace {

using namespace std::string_literals;

constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string twoDigits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// A different password of the same length (or "x" for the empty one).
std::string changed(std::string pass) {
  if (pass.empty()) return "x";
  pass[0] = static_cast<char>(pass[0] ^ 1);
  return pass;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string mustHash(int cost, std::string_view pass) {
  auto hashed = credentials::computeBcrypt(cost, pass);
  EXPECT_TRUE(hashed.has_value()) << hashed.error();
  return hashed.value_or("");
}

TEST(ComputeBcrypt, RoundTrip) {
  const std::regex form(R"(^bcrypt:\$2a\$10\$[./A-Za-z0-9]{53}$)");
  for (const std::string& pass : {"password"s, "correct horse battery staple"s,
                                  "\xff\xff\xff\x80"
                                  "abc"s}) {
    const std::string first = mustHash(10, pass);
    const std::string second = mustHash(10, pass);
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first.substr(14, 22), second.substr(14, 22)) << "salt reused";
    EXPECT_TRUE(credentials::verifyBcrypt(first, pass)) << pass;
    EXPECT_TRUE(credentials::verifyBcrypt(second, pass)) << pass;
    EXPECT_FALSE(credentials::verifyBcrypt(first, pass + "x")) << pass;
    EXPECT_FALSE(credentials::verifyBcrypt(first, "")) << pass;
  }
}

TEST(ComputeBcrypt, EmptyPassword) {
  const std::string hashed = mustHash(4, "");
  EXPECT_TRUE(credentials::verifyBcrypt(hashed, ""));
  EXPECT_FALSE(credentials::verifyBcrypt(hashed, "x"));
  EXPECT_FALSE(credentials::verifyBcrypt(hashed, " "));
}

struct LimitCase {
  int cost;
  std::string pass;
  int storedCost;     // for an accepted password
  std::string error;  // for a refused one
};

TEST(ComputeBcrypt, Limits) {
  const std::string tooLong = "bcrypt: password length exceeds 72 bytes";
  const std::vector<LimitCase> cases = {
      {4, std::string(72, 'a'), 4, ""},
      // One byte over the limit.
      {4, std::string(73, 'a'), 0, tooLong},
      {4, repeat("€", 24), 4, ""},
      // 25 three-byte characters are 75 bytes.
      {4, repeat("€", 25), 0, tooLong},
      // The hashing library would silently stop at the NUL.
      {4, "ab\0cd"s, 0, "bcrypt: password contains a NUL byte"},
      // A trailing NUL would vanish the same way.
      {4, "abc\0"s, 0, "bcrypt: password contains a NUL byte"},
      {3, "password", 10, ""},
      {0, "password", 10, ""},
      // Above bcrypt's largest cost.
      {32, "password", 0, "bcrypt: cost 32 is outside allowed range (4,31)"},
  };
  for (const LimitCase& c : cases) {
    const auto hashed = credentials::computeBcrypt(c.cost, c.pass);
    if (!c.error.empty()) {
      ASSERT_FALSE(hashed.has_value()) << c.cost << " " << c.pass;
      EXPECT_EQ(hashed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(hashed.has_value()) << hashed.error();
    EXPECT_EQ(hashed->size(), 67u);
    EXPECT_EQ(hashed->substr(0, 14), "bcrypt:$2a$" + twoDigits(c.storedCost) + "$");
    EXPECT_TRUE(credentials::verifyBcrypt(*hashed, c.pass)) << c.pass;
    EXPECT_FALSE(credentials::verifyBcrypt(*hashed, changed(c.pass))) << c.pass;
  }
}

TEST(ComputeBcrypt, ARandomSourceFailureIsTheError) {
  secure_random::failForTesting("Function not implemented");
  const struct {
    std::string pass;
    std::string error;
  } cases[] = {
      {"", "Function not implemented"},
      {std::string(72, 'a'), "Function not implemented"},
      // The length is refused before any salt is drawn.
      {std::string(73, 'a'), "bcrypt: password length exceeds 72 bytes"},
  };
  for (const auto& c : cases) {
    const auto hashed = credentials::computeBcrypt(10, c.pass);
    EXPECT_EQ(hashed ? "(a value)" : hashed.error(), c.error) << c.pass.size();
  }
  secure_random::failForTesting(std::nullopt);
  EXPECT_TRUE(credentials::computeBcrypt(4, "pass").has_value());
}

struct StoredCase {
  std::string stored;
  std::string pass;
  bool matches;
};

TEST(VerifyBcrypt, StoredValues) {
  const std::string pass = repeat("0123456789", 7) + "ab";  // 72 bytes
  const std::string good = mustHash(4, pass);
  const std::string bare = good.substr(7);  // "$2a$04$..."
  const std::string salt = bare.substr(7, 22);
  const std::string hash = bare.substr(29);
  const std::string tail = bare.substr(3);  // "$04$<salt><hash>"
  // The last salt character carries four bits bcrypt ignores; flip one of them.
  const std::size_t last = kAlphabet.find(salt[21]);
  std::string looseSalt = salt;
  looseSalt[21] = kAlphabet[last ^ 1];

  const std::vector<StoredCase> cases = {
      {good, pass, true},
      // Bare hash without the prefix.
      {bare, pass, true},
      // Same hash under the other versions of the algorithm.
      {"$2" + tail, pass, true},
      {"$2b" + tail, pass, true},
      {"$2y" + tail, pass, true},
      // Only the first 72 bytes of the password count.
      {good, pass + "more", true},
      // A salt spelt with different unused bits is the same salt.
      {"$2a$04$" + looseSalt + hash, pass, true},
      // Wrong password.
      {good, changed(pass), false},
      // Password cut short.
      {good, pass.substr(0, 71), false},
      // The prefix is case-sensitive.
      {"BCRYPT:" + bare, pass, false},
      // Another scheme's prefix.
      {"sha256:" + bare, pass, false},
      // The prefix is removed only once.
      {"bcrypt:" + good, pass, false},
      // Prefix alone.
      {"bcrypt:", pass, false},
      // Empty value.
      {"", pass, false},
      // Truncated by one character.
      {good.substr(0, good.size() - 1), pass, false},
      // Truncated to the setting.
      {good.substr(0, 7 + 29), pass, false},
      // One character too many.
      {good + "a", pass, false},
      // Cost below bcrypt's smallest.
      {"$2a$03$" + salt + hash, pass, false},
      // Cost above bcrypt's largest.
      {"$2a$32$" + salt + hash, pass, false},
      // Cost of one digit.
      {"$2a$4$" + salt + hash + "a", pass, false},
      // Major version 3 does not exist.
      {"$3" + tail, pass, false},
      // Two letters after the version digit.
      {"$2ab" + tail, pass, false},
      // A version suffix that is not a letter.
      {"$2_" + tail, pass, false},
      // No leading '$'.
      {"x" + bare.substr(1), pass, false},
      // A salt character outside bcrypt's alphabet.
      {"$2a$04$+" + salt.substr(1) + hash, pass, false},
      // Hash part altered in its first character.
      {"$2a$04$" + salt + (hash[0] == '.' ? "O" : ".") + hash.substr(1), pass, false},
  };
  for (const StoredCase& c : cases) {
    EXPECT_EQ(credentials::verifyBcrypt(c.stored, c.pass), c.matches) << c.stored;
  }
}

// A NUL among the bytes that count cannot be computed faithfully; beyond byte 72 it is ignored.
TEST(VerifyBcrypt, NulInPassword) {
  const std::string pass = std::string(72, 'n');
  const std::string good = mustHash(4, pass);
  EXPECT_FALSE(credentials::verifyBcrypt(good, std::string(71, 'n') + "\0"s));
  EXPECT_TRUE(credentials::verifyBcrypt(good, pass + "\0tail"s));
  // The hashing library stops at a NUL: taken, "abc\0xyz" would match the hash of "abc".
  const std::string abc = mustHash(4, "abc");
  EXPECT_TRUE(credentials::verifyBcrypt(abc, "abc"));
  EXPECT_FALSE(credentials::verifyBcrypt(abc, "abc\0xyz"s));
  EXPECT_FALSE(credentials::verifyBcrypt(abc, "abc\0"s));
}

struct PythonResult {
  std::vector<std::string> lines;
  std::string problem;
};

// Runs Python's bcrypt over args, one output line per argument.
PythonResult runPython(const std::vector<std::string>& args) {
  static constexpr const char* kScript = R"py(
import sys
try:
    import bcrypt
except ImportError:
    print("no-bcrypt-module")
    sys.exit(0)
for arg in sys.argv[1:]:
    kind, a, b = arg.split(":")
    if kind == "check":
        print(int(bcrypt.checkpw(bytes.fromhex(a[1:]), bytes.fromhex(b[1:]))))
        continue
    prefix = b"2a" if kind == "2a" else b"2b"
    made = bcrypt.hashpw(bytes.fromhex(b[1:]), bcrypt.gensalt(rounds=int(a), prefix=prefix))
    made = made.decode()
    if kind == "2y":
        made = "$2y$" + made[4:]
    print(made)
)py";
  if (access("/usr/bin/python3", X_OK) != 0) {
    return {{}, "/usr/bin/python3 is missing; the install script provides it"};
  }
  std::string command = "/usr/bin/python3 -c '"s + kScript + "'";
  for (const std::string& arg : args) command += " " + arg;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {{}, "popen failed"};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {{}, "python failed: " + output};
  PythonResult result;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) result.lines.push_back(line);
  if (!result.lines.empty() && result.lines[0] == "no-bcrypt-module") {
    return {{},
            "Python's bcrypt module is missing (python3-bcrypt); the install script provides it"};
  }
  if (result.lines.size() != args.size()) return {{}, "unexpected python output: " + output};
  return result;
}

struct Made {
  std::string version;
  int cost;
  std::string pass;
};

TEST(BcryptReference, PythonBothWays) {
  const std::vector<std::string> passwords = {
      "",
      "password",
      std::string("\xff\xff\xff\x80") + "abc",
      "\x80",
      "Grüße, €",
      std::string(72, 'z'),
      repeat("€", 24),
  };

  std::vector<std::string> args;
  std::vector<std::string> ours;
  for (const std::string& pass : passwords) {
    ours.push_back(mustHash(4, pass));
    args.push_back("check:x" + hexOf(pass) + ":x" + hexOf(ours.back().substr(7)));
  }
  const std::vector<std::string> versions = {"2a", "2b", "2y"};
  std::vector<Made> made;
  for (const std::string& pass : passwords) {
    for (const std::string& version : versions) made.push_back({version, 4, pass});
  }
  for (int cost = 5; cost <= 12; ++cost) {
    made.push_back({versions[cost % 3], cost, passwords[cost % passwords.size()]});
  }
  for (const Made& m : made) {
    args.push_back(m.version + ":" + std::to_string(m.cost) + ":x" + hexOf(m.pass));
  }

  const PythonResult python = runPython(args);
  ASSERT_TRUE(python.problem.empty()) << python.problem;

  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(python.lines[i], "1") << "Python rejects " << ours[i] << " for " << passwords[i];
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    const std::string& hash = python.lines[ours.size() + i];
    EXPECT_EQ(hash.size(), 60u) << hash;
    EXPECT_EQ(hash.substr(0, 7), "$" + m.version + "$" + twoDigits(m.cost) + "$");
    EXPECT_TRUE(credentials::verifyBcrypt(hash, m.pass)) << hash << " " << m.pass;
    EXPECT_TRUE(credentials::verifyBcrypt("bcrypt:" + hash, m.pass)) << hash << " " << m.pass;
    EXPECT_FALSE(credentials::verifyBcrypt(hash, changed(m.pass))) << hash << " " << m.pass;
  }
}

}  // namespace
