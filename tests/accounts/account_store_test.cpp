// The account database: name rules, password hashes, expiring sessions, one-use
// tickets, and that the file never holds a usable secret.

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "tests/support/temp_dir.h"

namespace accounts {
namespace {

// Gives each test its own empty database in a temporary directory, with the cheapest password hash
// so that the many logins stay quick.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under umask 022 a file created with the common mode 0666 comes out as 0644, so the 0600
    // checked in SurvivesReopeningAndIsOwnerOnly has to come from the store.
    oldMask_ = umask(022);
    ASSERT_TRUE(store_.open(path()));
    store_.setPasswordCost(PasswordCost::Minimum);
  }
  // The mask belongs to the whole process, so it is put back for the tests that follow.
  void TearDown() override { umask(oldMask_); }
  std::string path() const { return (dir_.path() / "accounts.db").string(); }
  // The database with its journal, as a thief would copy it.
  std::string fileText() const {
    std::string all;
    // SQLite can hold a recent write in a side file before it reaches the main one; a search of
    // the main file alone could miss a secret.
    for (const char* suffix : {"", "-wal", "-journal"}) {
      const auto b = testsupport::fileBytes(path() + suffix);
      all.append(b.begin(), b.end());
    }
    return all;
  }

  // Declared before store_, so the store is destroyed, and its file closed, before the directory
  // object goes.
  testsupport::TempWorkDir dir_;
  AccountStore store_;
  mode_t oldMask_ = 0;
};

TEST_F(Store, NamesFollowTheNameFilterAndIgnoreAsciiCase) {
  struct Case {
    std::string name;
    AddStatus status;
  };
  const Case cases[] = {
      {"Steve", AddStatus::Added},
      {"steve", AddStatus::NameTaken},
      {"STEVE", AddStatus::NameTaken},
      {"Ste_ve-2", AddStatus::Added},
      {std::string(30, 'z'), AddStatus::Added},
      {std::string(31, 'y'), AddStatus::BadName},
      {"", AddStatus::BadName},
      {"two words", AddStatus::BadName},
      {"st\xc3\xa9ve", AddStatus::BadName},  // non-ASCII: no case folding beyond ASCII
      {"pipe|name", AddStatus::BadName},
      {"tab\t", AddStatus::BadName},
  };
  // The order of the cases matters: "steve" and "STEVE" are taken because "Steve" was added to the
  // same store just before.
  for (const Case& c : cases) EXPECT_EQ(store_.addAccount(c.name, "password1"), c.status) << c.name;
  // Passwords of 5 and 1025 characters are refused and 1024 is accepted. Using one name throughout
  // also shows that a refused attempt does not reserve it.
  EXPECT_EQ(store_.addAccount("newname", "short"), AddStatus::BadPassword);
  EXPECT_EQ(store_.addAccount("newname", std::string(1025, 'p')), AddStatus::BadPassword);
  EXPECT_EQ(store_.addAccount("newname", std::string(1024, 'p')), AddStatus::Added);
}

TEST_F(Store, LoginChecksTheHashAndAnswersTheRegisteredName) {
  ASSERT_EQ(store_.addAccount("MixedCase", "secret password"), AddStatus::Added);
  // The lookup ignores case, but the outcome carries the spelling given at registration.
  const LoginOutcome ok = store_.checkLogin("mixedcase", "secret password");
  EXPECT_EQ(ok.status, LoginStatus::Ok);
  EXPECT_EQ(ok.name, "MixedCase");
  EXPECT_GT(ok.accountId, 0);
  // Differs from the right password in the case of its last letter: names ignore case, passwords
  // do not.
  EXPECT_EQ(store_.checkLogin("MixedCase", "secret passworD").status, LoginStatus::WrongPassword);
  EXPECT_EQ(store_.checkLogin("MixedCase", "").status, LoginStatus::WrongPassword);
  EXPECT_EQ(store_.checkLogin("nobody", "secret password").status, LoginStatus::NoSuchAccount);

  const std::string text = fileText();
  // Finding the Argon2id prefix shows that the search really covers the stored hash, so the
  // missing password on the next line means something.
  EXPECT_NE(text.find("$argon2id$"), std::string::npos);
  EXPECT_EQ(text.find("secret password"), std::string::npos);
}

TEST_F(Store, SessionsExpireAndAreStoredHashed) {
  ASSERT_EQ(store_.addAccount("sam", "password1"), AddStatus::Added);
  const int64_t id = store_.checkLogin("sam", "password1").accountId;
  const std::string token = store_.createSession(id, 1000, 60);
  ASSERT_EQ(token.size(), 64u);
  // Same account, same time, same lifetime: the token must still differ.
  EXPECT_NE(store_.createSession(id, 1000, 60), token);
  // Made at 1000 for 60 seconds, so 1059 is the last second it is valid and 1060 is already too
  // late.
  EXPECT_EQ(store_.sessionAccount(token, 1059), id);
  EXPECT_EQ(store_.sessionAccount(token, 1060), std::nullopt);
  EXPECT_EQ(store_.sessionAccount("", 1000), std::nullopt);
  // A token of 63 characters, the real one without its first, must not match.
  EXPECT_EQ(store_.sessionAccount(token.substr(1), 1000), std::nullopt);
  EXPECT_EQ(fileText().find(token), std::string::npos);
  // After the prune the token is asked for at time 1000, when its session was still live, so a
  // refusal shows that the row was deleted.
  store_.prune(1060);
  EXPECT_EQ(store_.sessionAccount(token, 1000), std::nullopt);  // gone, not only expired
}

TEST_F(Store, TicketsRedeemOnceBeforeTheyExpire) {
  ASSERT_EQ(store_.addAccount("Tia", "password1"), AddStatus::Added);
  ASSERT_EQ(store_.addAccount("Uma", "password1"), AddStatus::Added);
  const int64_t tia = store_.checkLogin("tia", "password1").accountId;
  const int64_t uma = store_.checkLogin("uma", "password1").accountId;
  // All three tickets are made at 500 for 60 seconds, so they are good up to and including 559.
  const std::string t1 = store_.createTicket(tia, 500, 60);
  const std::string t2 = store_.createTicket(uma, 500, 60);
  const std::string late = store_.createTicket(tia, 500, 60);
  EXPECT_EQ(fileText().find(t1), std::string::npos);

  // Redeemed out of the order of issue, and for the second account first, so an answer taken from
  // the oldest or newest ticket would be seen.
  const auto r2 = store_.redeemTicket(t2, 559);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->accountId, uma);
  EXPECT_EQ(r2->name, "Uma");
  const auto r1 = store_.redeemTicket(t1, 501);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->name, "Tia");
  // Same ticket at the same second: time has not run out, so the first redeem is what used it up.
  EXPECT_FALSE(store_.redeemTicket(t1, 501));
  EXPECT_FALSE(store_.redeemTicket(late, 560));  // expired...
  EXPECT_FALSE(store_.redeemTicket(late, 501));  // ...and used up by the attempt
}

TEST_F(Store, NewPasswordOrRemovalEndsSessionsAndTickets) {
  ASSERT_EQ(store_.addAccount("vic", "old password"), AddStatus::Added);
  ASSERT_EQ(store_.addAccount("other", "old password"), AddStatus::Added);
  const int64_t id = store_.checkLogin("vic", "old password").accountId;
  const int64_t otherId = store_.checkLogin("other", "old password").accountId;
  // Made at 0 for 1000 seconds and checked at 1, so expiry cannot explain a refusal in this test.
  const std::string s1 = store_.createSession(id, 0, 1000);
  const std::string t1 = store_.createTicket(id, 0, 1000);
  const std::string otherSession = store_.createSession(otherId, 0, 1000);
  const std::string otherTicket = store_.createTicket(otherId, 0, 1000);
  // setPassword answers with AddStatus too: Added for a change made, BadName for an unknown
  // account. The name again ignores case.
  EXPECT_EQ(store_.setPassword("VIC", "new password"), AddStatus::Added);
  EXPECT_EQ(store_.sessionAccount(s1, 1), std::nullopt);
  EXPECT_FALSE(store_.redeemTicket(t1, 1));  // issued under the old password
  EXPECT_EQ(store_.sessionAccount(otherSession, 1), otherId);  // other accounts keep theirs
  EXPECT_TRUE(store_.redeemTicket(otherTicket, 1));
  EXPECT_EQ(store_.checkLogin("vic", "old password").status, LoginStatus::WrongPassword);
  EXPECT_EQ(store_.checkLogin("vic", "new password").status, LoginStatus::Ok);
  EXPECT_EQ(store_.setPassword("nobody", "new password"), AddStatus::BadName);

  // A fresh pair is needed, since the password change has already ended the first; these two test
  // the removal.
  const std::string s2 = store_.createSession(id, 0, 1000);
  const std::string t = store_.createTicket(id, 0, 1000);
  EXPECT_TRUE(store_.removeAccount("Vic"));
  EXPECT_FALSE(store_.removeAccount("Vic"));
  EXPECT_EQ(store_.sessionAccount(s2, 1), std::nullopt);
  EXPECT_FALSE(store_.redeemTicket(t, 1));
  EXPECT_EQ(store_.addAccount("vic", "password1"), AddStatus::Added);  // the name is free again
}

TEST_F(Store, SurvivesReopeningAndIsOwnerOnly) {
  ASSERT_EQ(store_.addAccount("wes", "password1"), AddStatus::Added);
  const std::string token = store_.createSession(store_.checkLogin("wes", "password1").accountId, 0, 100);
  {
    // A second store on the same path while store_ is still open: what it knows, it can have only
    // from the files.
    AccountStore again;
    ASSERT_TRUE(again.open(path()));
    EXPECT_EQ(again.checkLogin("WES", "password1").status, LoginStatus::Ok);
    EXPECT_TRUE(again.sessionAccount(token, 1));
  }
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreOpen, ALooseExistingFileAndItsJournalAreNarrowedToTheOwner) {
  testsupport::TempWorkDir dir;
  const std::string path = (dir.path() / "accounts.db").string();
  {
    // Closed at the end of this block, before the modes are changed, so the reopening below is
    // what has to narrow them.
    AccountStore first;
    ASSERT_TRUE(first.open(path));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // SQLite usually removes its side files when the last connection closes, so empty ones are
    // made for the reopening to find.
    if (!std::filesystem::exists(path + suffix)) testsupport::putFileBytes(path + suffix, {});
    // chmod is not subject to the umask, so the mode is exactly the 0644 named in the expected log
    // line.
    ASSERT_EQ(chmod((path + suffix).c_str(), 0644), 0);
  }
  testing::internal::CaptureStdout();
  {
    AccountStore again;
    EXPECT_TRUE(again.open(path));
  }
  const std::string log = testing::internal::GetCapturedStdout();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (stat((path + suffix).c_str(), &st) != 0) continue;  // SQLite may remove its journal on close
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_NE(log.find("accounts: " + path + " was readable by others (mode 0644): narrowed to 0600"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(path + "-wal was readable by others"), std::string::npos) << log;

  // A file that is already the owner's is left as it is, without a word.
  testing::internal::CaptureStdout();
  {
    AccountStore third;
    EXPECT_TRUE(third.open(path));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// An unknown name must cost the same Argon2 work as a known one, or the time of the
// answer tells which names exist. Both medians come from one interleaved run.
TEST(StoreTiming, UnknownNamesTakeAsLongAsKnownOnes) {
  testsupport::TempWorkDir dir;
  AccountStore store;
  ASSERT_TRUE(store.open((dir.path() / "accounts.db").string()));
  // A real cost makes the hash outweigh the rest of the check; at the minimum cost small
  // differences elsewhere would count for more.
  store.setPasswordCost(PasswordCost::Interactive);
  ASSERT_EQ(store.addAccount("KnownName", "the right password"), AddStatus::Added);
  // Keeps one-time work of a first unknown name, if there is such work, out of the measured runs.
  EXPECT_EQ(store.checkLogin("nobody-here", "warm up").status, LoginStatus::NoSuchAccount);

  // The check's own CPU time (the hash runs on the calling thread): a loaded machine
  // stretches wall time unevenly, not the work done.
  auto cpuSeconds = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  auto timed = [&](const char* name, LoginStatus expected) {
    const double t0 = cpuSeconds();
    // Checking the status makes sure that each time belongs to the path it is filed under.
    EXPECT_EQ(store.checkLogin(name, "a wrong password").status, expected);
    return cpuSeconds() - t0;
  };
  std::vector<double> known, unknown;
  // Alternating which goes first, so a shift in the machine's load hits both alike.
  for (int i = 0; i < 9; ++i) {
    // Odd rounds time the known name first and even rounds second, giving nine samples of each.
    if (i % 2) known.push_back(timed("KnownName", LoginStatus::WrongPassword));
    unknown.push_back(timed("UnknownName", LoginStatus::NoSuchAccount));
    if (i % 2 == 0) known.push_back(timed("KnownName", LoginStatus::WrongPassword));
  }
  // Takes a copy, so sorting leaves the samples as they were; of nine values, index 4 is the
  // middle one.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double k = median(known), u = median(unknown);
  // The larger over the smaller, so a gap in either direction fails: 0.10 s against 0.14 s gives
  // 1.4 and passes, against 0.16 s gives 1.6 and fails.
  EXPECT_LT(std::max(k, u) / std::min(k, u), 1.5) << "known " << k << " s, unknown " << u << " s";
}

TEST(StoreOpen, UnusablePathFails) {
  testsupport::TempWorkDir dir;
  // A directory cannot be opened as a database file. The calls after the failed open must answer
  // Failed, not crash.
  std::filesystem::create_directories(dir.path() / "a-directory");
  AccountStore store;
  EXPECT_FALSE(store.open((dir.path() / "a-directory").string()));
  EXPECT_EQ(store.addAccount("name", "password1"), AddStatus::Failed);
  EXPECT_EQ(store.checkLogin("name", "password1").status, LoginStatus::Failed);
}

}  // namespace
}  // namespace accounts
