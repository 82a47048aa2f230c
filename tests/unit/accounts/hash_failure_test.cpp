// The account handlers that hash a new password, when the random source gives no salt: a real
// credentials file, which must come out unchanged.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <utility>
#include <vector>

#include "accounts/handlers.h"
#include "credentials/password_hash.h"
#include "html/template_set.h"
#include "secure_random.h"
#include "session/middleware.h"
#include "state/memory_store.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Gives each test its own directory with a real SQLite file holding one row, ann and her bcrypt
// hash. A test can then run a handler and read the file back through query to see whether anything
// changed.
class HashFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run at the same time out of each
    // other's files.
    dir_ =
        fs::temp_directory_path() / ("quillon-hash-failure-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left this directory behind, and CREATE TABLE would
    // fail on the old file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    location_ = (dir_ / "credentials.db").string();
    // Cost 4 is the lowest bcrypt accepts, which keeps the setup quick. A bcrypt hash has no
    // quotes or backslashes, so it can be spliced unescaped into the SQL here and the JSON body
    // below.
    stored_ = credentials::computeBcrypt(4, "old").value();
    ASSERT_EQ(query("CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
                    "INSERT INTO passwords VALUES ('ann', '" +
                    stored_ + "')"),
              Rows{});
  }
  void TearDown() override {
    // The test leaves the forced failure switched on, so it is cleared here even when an assertion
    // ended the test early.
    secure_random::failForTesting(std::nullopt);
    fs::remove_all(dir_);
  }

  // The rows sql returns, as (first column, second column).
  Rows query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(location_.c_str(), &db), SQLITE_OK);
    Rows rows;
    // SQLite calls this once per row, and returning 0 lets it go on. It reads two columns without
    // a null check, so a statement that returns rows must select two that are never NULL.
    auto collect = [](void* out, int, char** values, char**) {
      static_cast<Rows*>(out)->emplace_back(values[0], values[1]);
      return 0;
    };
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), collect, &rows, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return rows;
  }

  fs::path dir_;
  std::string location_;
  std::string stored_;
};

TEST_F(HashFailureTest, AnswersAndLogsAndWritesNothing) {
  session::Store store("secret");
  accounts::Guard guard({}, std::make_unique<state::MemoryStore>());
  // Neither case gets as far as a page.
  const html::TemplateSet templates = html::TemplateSet::fromSources({{"unused.html", ""}}).value();
  const accounts::Pages pages(templates);
  const credentials::Store database(location_);
  const accounts::SignupPolicy policy = accounts::SignupPolicy::open({}, database);
  const std::string cookie =
      store.encode("currentsession", {{"captcha", "ABC123"}, {"id", "token"}}, ::time(nullptr))
          .value();
  // Passwords that meet the rules: the hashing is what fails.
  const struct {
    std::string route;
    // The two handlers take different arguments, so each is wrapped to be called with the context
    // alone.
    std::function<void(http::Context&)> handler;
    std::string body;
    // The sign-up saves the ended challenge, drawing a counter block, before it hashes.
    std::size_t successfulDraws;
    bool setsCookie;
  } cases[] = {
      {"/api/signup",
       [&](http::Context& ctx) { accounts::handleSignup(ctx, guard, pages, policy, database); },
       R"({"unique_token":"token","captcha":"ABC123","username":"bob","password":"lantern orbit meadow"})",
       1, true},
      {"/api/changepass",
       [&](http::Context& ctx) { accounts::handleChangePassword(ctx, guard, database); },
       R"({"newpass":"violet harbor engine","username":"ann","password":")" + stored_ + R"("})", 0,
       false},
  };
  for (const auto& c : cases) {
    http::Request request;
    request.headers.emplace_back("Cookie", "currentsession=" + cookie);
    request.body = c.body;
    http::Response response;
    http::Context ctx(request, response);
    ctx.session = std::make_shared<session::Accessor>(store, "currentsession", request);

    // Armed only once the cookie and session exist, so that draws made in building them don't use
    // up the allowance. Each case sets its own count afresh.
    secure_random::failForTesting("Function not implemented", c.successfulDraws);
    testing::internal::CaptureStdout();
    c.handler(ctx);
    std::string logged = testing::internal::GetCapturedStdout();

    EXPECT_EQ(response.status(), 500) << c.route;
    EXPECT_EQ(response.body(), "Failed to hash password") << c.route;
    EXPECT_EQ(response.header("Set-Cookie").has_value(), c.setsCookie) << c.route;
    // No colon after the time in this line.
    EXPECT_TRUE(
        std::regex_match(logged, std::regex(R"(\[ERROR\] Failed to hash password in )" + c.route +
                                            R"( at \d+ Function not implemented\n)")))
        << logged;
    // One comparison covers both cases: bob was not added, and ann still has her old hash.
    EXPECT_EQ(query("SELECT key, value FROM passwords ORDER BY key"), (Rows{{"ann", stored_}}))
        << c.route;
  }
}

}  // namespace
