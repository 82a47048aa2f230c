// A handle that fails to close after the reply: logged, and appended to the reply.
#include <gtest/gtest.h>

#include <regex>

#include "accounts/request_database.h"
#include "http/reply.h"

namespace {

// Checks both outcomes of closing a credentials handle once the reply is already written. Each
// test makes a connection through a lookup, writes a reply, and captures stdout around
// closeDatabase alone, so that what is logged and what changes in the response come from the
// close.
TEST(CloseDatabase, AFailureIsLoggedAndAppendedToTheReply) {
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  // The replacement closer supplies the failure; SQLite's text for SQLITE_BUSY is "database is
  // locked", which the log pattern below expects as the reason.
  credentials::Handle handle("", [](sqlite3*) { return SQLITE_BUSY; });
  ASSERT_FALSE(handle.lookup("ann"));  // makes the connection (the temporary database)
  http::jsonReply(ctx, 200, {{"password", "bcrypt:x"}});

  testing::internal::CaptureStdout();
  accounts::closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection at");
  std::string logged = testing::internal::GetCapturedStdout();

  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  // The appended text leaves out the level, the number and the reason that the log line carries.
  EXPECT_EQ(response.body(), R"({"password":"bcrypt:x"})"
                             "Failed to defer database connection");
  EXPECT_TRUE(std::regex_match(
      logged,
      std::regex(R"(\[ERROR\] Failed to defer database connection at \d+: database is locked\n)")))
      << logged;
}

TEST(CloseDatabase, ASuccessfulCloseChangesNothing) {
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  credentials::Handle handle("");
  ASSERT_FALSE(handle.lookup("ann"));
  http::textReply(ctx, 401, "Invalid username");
  testing::internal::CaptureStdout();
  accounts::closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection at");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(response.status(), 401);
  EXPECT_EQ(response.body(), "Invalid username");
}

}  // namespace
