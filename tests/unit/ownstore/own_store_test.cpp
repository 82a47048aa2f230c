// Quillon's own store on real SQLite files: held sign-ups, their approval into the mail
// server's table, and invite codes kept as hashes.
#include "ownstore/own_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "credentials/store.h"
#include "ownstore/approval.h"
#include "ownstore/invite_code.h"

namespace {

namespace fs = std::filesystem;
using ownstore::Approval;
using ownstore::Database;
using ownstore::OwnStore;
using ownstore::PendingSignup;

// Exercises the store on real SQLite files in a directory made anew for each fixture test. Time is
// passed in as an argument, so expiry is tested to the exact step without waiting. own() and
// mail() build a new object at every call, so what one statement leaves for the next has to be in
// the files. A sign-up is held, then released, approved into the mail server's table or left to
// expire; an invite is added, looked up, spent, given back or revoked. The InviteCode tests at the
// end need no files.
constexpr std::int64_t kLifetime = 100;
constexpr std::int64_t kNow = 1'000'000;

class OwnStoreTest : public ::testing::Test {
 protected:
  // Process id and test name keep tests that run side by side apart, and remove_all clears what an
  // earlier run with the same id may have left. Only the mail database is created here; the own
  // store's path is just named, because ReadsMakeNoFile checks that no file appears there.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("quillon-own-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ownPath_ = (dir_ / "quillon.db").string();
    mailPath_ = (dir_ / "credentials.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(mailPath_.c_str(), &db), SQLITE_OK);
    // The primary key on the name is what lets a name be taken only once.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, value TEXT "
                           "NOT NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the test body, so the fixture holds no connection of its own while the stores
    // work on the file.
    sqlite3_close(db);
  }
  void TearDown() override { fs::remove_all(dir_); }

  OwnStore own() const { return OwnStore(Database::sqlite(ownPath_), kLifetime); }
  credentials::Store mail() const { return credentials::Store(mailPath_); }

  // Reads the raw file, past SQLite, so a test can look for text anywhere in it. A file that
  // cannot be opened gives an empty string.
  std::string fileBytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string ownPath_;
  std::string mailPath_;
};

// Only the name and time vary, so calling it again with the same arguments builds the value a
// lookup should return.
PendingSignup request(std::string name, std::int64_t created = kNow) {
  return {std::move(name), "bcrypt:$2a$10$x", created, "192.0.2.1", "I run the club"};
}

// A store whose file does not exist yet answers like an empty one instead of failing.
TEST_F(OwnStoreTest, ReadsMakeNoFile) {
  EXPECT_EQ(own().pending(kNow).value(), std::vector<PendingSignup>{});
  EXPECT_FALSE(own().isHeld("ann", kNow).value());
  EXPECT_EQ(own().usableInvite("abc", kNow).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(ownPath_));
}

TEST_F(OwnStoreTest, HoldListAndRelease) {
  ASSERT_TRUE(own().hold(request("bob", kNow + 1)).value());
  ASSERT_TRUE(own().hold(request("ann")).value());
  // A second request for a held name is a plain false, not an error, and changes nothing: the list
  // below still has ann with the time kNow, not kNow + 2.
  EXPECT_FALSE(own().hold(request("ann", kNow + 2)).value());  // held already
  EXPECT_TRUE(own().isHeld("ann", kNow).value());
  EXPECT_FALSE(own().isHeld("Ann", kNow).value());
  // bob was held first but ann is listed first, so the list does not follow the order of
  // insertion.
  EXPECT_EQ(own().pending(kNow + 2).value(),
            (std::vector<PendingSignup>{request("ann"), request("bob", kNow + 1)}));
  EXPECT_TRUE(own().release("ann").value());
  // The result tells whether there was something to release, so a repeat gives false.
  EXPECT_FALSE(own().release("ann").value());
  EXPECT_EQ(own().find("ann", kNow).value(), std::nullopt);
  EXPECT_EQ(own().find("bob", kNow).value(), request("bob", kNow + 1));
}

// The end is exclusive: a request made at 1000000 with a lifetime of 100 is still held at 1000099
// and gone at 1000100.
TEST_F(OwnStoreTest, AHeldSignUpExpiresAfterTheLifetime) {
  ASSERT_TRUE(own().hold(request("ann")).value());
  EXPECT_TRUE(own().isHeld("ann", kNow + kLifetime - 1).value());
  EXPECT_FALSE(own().isHeld("ann", kNow + kLifetime).value());
  EXPECT_EQ(own().find("ann", kNow + kLifetime).value(), std::nullopt);
  // Gone for good, and the name may be held again.
  EXPECT_TRUE(own().pending(kNow + kLifetime).value().empty());
  EXPECT_TRUE(own().hold(request("ann", kNow + kLifetime)).value());
}

TEST_F(OwnStoreTest, ApprovalInsertsTheHeldValue) {
  ASSERT_TRUE(own().hold(request("ann")).value());
  EXPECT_EQ(ownstore::approve(own(), mail(), "ann", kNow).value(), Approval::Approved);
  credentials::Handle handle = mail().get_db_connection();
  // The value held at sign-up arrives unchanged; approval does not hash it again.
  EXPECT_EQ(handle.lookup("ann").value(), "bcrypt:$2a$10$x");
  ASSERT_TRUE(handle.close());
  EXPECT_FALSE(own().isHeld("ann", kNow).value());
  // Approval used the request up, so a repeat finds nothing held, although the name is now in the
  // mail table.
  EXPECT_EQ(ownstore::approve(own(), mail(), "ann", kNow).value(), Approval::NotHeld);
}

TEST_F(OwnStoreTest, ApprovalOfANameTakenMeanwhileDropsTheRequest) {
  ASSERT_TRUE(own().hold(request("ann")).value());
  credentials::Handle handle = mail().get_db_connection();
  // Someone else gets the name while the request is waiting.
  ASSERT_TRUE(handle.insert("ann", "bcrypt:theirs"));
  EXPECT_EQ(ownstore::approve(own(), mail(), "ann", kNow).value(), Approval::Taken);
  // The account that was there first keeps its value; approval must not overwrite it.
  EXPECT_EQ(handle.lookup("ann").value(), "bcrypt:theirs");
  ASSERT_TRUE(handle.close());
  EXPECT_FALSE(own().isHeld("ann", kNow).value());
}

TEST_F(OwnStoreTest, AnExpiredRequestCannotBeApproved) {
  ASSERT_TRUE(own().hold(request("ann")).value());
  EXPECT_EQ(ownstore::approve(own(), mail(), "ann", kNow + kLifetime).value(), Approval::NotHeld);
  credentials::Handle handle = mail().get_db_connection();
  EXPECT_EQ(handle.lookup("ann").value(), std::nullopt);
  ASSERT_TRUE(handle.close());
}

TEST_F(OwnStoreTest, InvitesAreKeptAsHashesOnly) {
  std::string code = ownstore::newInviteCode().value();
  // The arguments after the code are the number of uses, the time of creation, the expiry and a
  // note. An expiry of 0 means none: other tests add invites this way and can use them at kNow.
  auto invite = own().addInvite(code, 1, kNow, 0, "for ann").value();
  // The id is the first 16 characters of the hash, so it can be shown without giving away the
  // code.
  EXPECT_EQ(invite.id, ownstore::inviteHash(code).substr(0, 16));
  EXPECT_EQ(own().invites().value(), std::vector<ownstore::Invite>{invite});
  std::string bytes = fileBytes(ownPath_);
  EXPECT_EQ(bytes.find(code), std::string::npos);
  // Also gives the check above its meaning: an empty or unread file would lack the code too, but
  // it could not contain the hash.
  EXPECT_NE(bytes.find(ownstore::inviteHash(code)), std::string::npos);
}

TEST_F(OwnStoreTest, UsesAreSpentAndGivenBack) {
  const std::string code = "abcdefghijkmnpqrstuv";
  ASSERT_TRUE(own().addInvite(code, 2, kNow, 0, ""));
  std::string id = own().usableInvite(code, kNow).value().value();
  // As typed: blanks around it and capitals do not matter.
  EXPECT_EQ(own().usableInvite("  ABCDEFGHIJKMNPQRSTUV\n", kNow).value(), id);
  // The lookups above took no use, so both are still there to spend.
  EXPECT_TRUE(own().spendInvite(id, kNow).value());
  EXPECT_TRUE(own().spendInvite(id, kNow).value());
  EXPECT_FALSE(own().spendInvite(id, kNow).value());  // both uses gone
  EXPECT_EQ(own().usableInvite(code, kNow).value(), std::nullopt);
  ASSERT_TRUE(own().giveBackInvite(id));  // an account that was not made
  EXPECT_EQ(own().usableInvite(code, kNow).value(), id);
  // Two spent less one given back leaves 1.
  EXPECT_EQ(own().invites().value().front().used, 1);
}

TEST_F(OwnStoreTest, CodesThatAreNotUsable) {
  const std::string code = "abcdefghijkmnpqrstuv";
  ASSERT_TRUE(own().addInvite(code, 1, kNow, kNow + 10, ""));
  struct {
    const char* typed;
    std::int64_t now;
    bool usable;
  } cases[] = {
      {"abcdefghijkmnpqrstuv", kNow + 9, true},
      {"abcdefghijkmnpqrstuv", kNow + 10, false},  // expired
      {"abcdefghijkmnpqrstuw", kNow, false},       // one letter off
      {"abcdefghijkmnpqrstu", kNow, false},        // cut short
      {"", kNow, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own().usableInvite(c.typed, c.now).value().has_value(), c.usable) << c.typed;
  }
  // Worked out from the code itself, because a lookup at this time would return no id.
  std::string id = ownstore::inviteId(ownstore::inviteHash(code));
  // Spending tests the expiry again by itself, so an earlier successful lookup does not carry an
  // invite past its end.
  EXPECT_FALSE(own().spendInvite(id, kNow + 10).value());  // expired between check and spend
}

TEST_F(OwnStoreTest, RevokeByCodeOrId) {
  const std::string first = "abcdefghijkmnpqrstuv";
  const std::string second = "bbcdefghijkmnpqrstuv";
  ASSERT_TRUE(own().addInvite(first, 1, kNow, 0, ""));
  auto other = own().addInvite(second, 1, kNow, 0, "").value();
  EXPECT_TRUE(own().revoke(first).value());
  EXPECT_FALSE(own().revoke(first).value());
  // The same call takes the id, which is all that a listing can offer once the code is gone.
  EXPECT_TRUE(own().revoke(other.id).value());
  EXPECT_TRUE(own().invites().value().empty());
  EXPECT_EQ(own().usableInvite(second, kNow).value(), std::nullopt);
}

TEST(InviteCode, DrawnFromItsAlphabet) {
  std::string a = ownstore::newInviteCode().value();
  std::string b = ownstore::newInviteCode().value();
  EXPECT_EQ(a.size(), ownstore::kInviteCodeLength);
  EXPECT_NE(a, b);
  // The alphabet has no l, o, 0 or 1, which are easily misread when a code is typed by hand.
  EXPECT_EQ(a.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789"), std::string::npos);
  // An id and a code have to be told apart by their form, since revoke accepts either.
  EXPECT_FALSE(ownstore::looksLikeInviteId(a));
  EXPECT_TRUE(ownstore::looksLikeInviteId(ownstore::inviteId(ownstore::inviteHash(a))));
}

TEST(InviteCode, SameHash) {
  std::string hash = ownstore::inviteHash("x");
  // Pins the exact digest: stored invites are kept by hash, so a different result would leave
  // existing ones unmatched.
  EXPECT_EQ(hash, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
  std::string last = hash;
  last.back() = '0';
  std::string first = hash;
  first.front() = '0';
  struct {
    std::string other;
    bool same;
  } cases[] = {
      {hash, true}, {last, false}, {first, false}, {hash.substr(0, 63), false}, {"", false}};
  // The altered copies differ only in the last or the first digit, and the 63-character one
  // matches as far as it goes, so the comparison has to cover both ends and the length.
  for (const auto& c : cases) EXPECT_EQ(ownstore::sameHash(hash, c.other), c.same) << c.other;
}

}  // namespace
