// The session token file: where it lives, what a load trims, the environment first, and
// that the file is never readable by anyone else, not even while it is being written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/session_token.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

namespace fs = std::filesystem;

class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v, had_ = true;
  }
  ~SavedEnv() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string value_;
  bool had_ = false;
};

// SDL's preference directory follows XDG_DATA_HOME, so each test gets its own.
class SessionToken : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    unsetenv("QUARVEL_TOKEN");
    path_ = tokenFilePath();
  }
  void TearDown() override { umask(oldMask_); }
  void putFile(const std::string& s) { testsupport::putFileBytes(path_, {s.begin(), s.end()}); }
  mode_t modeOf() const {
    struct stat st {};
    EXPECT_EQ(stat(path_.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  SavedEnv xdg_{"XDG_DATA_HOME"}, home_{"HOME"}, token_{"QUARVEL_TOKEN"};
  testsupport::TempWorkDir dir_;
  std::string path_;
  mode_t oldMask_ = umask(022);
};

TEST_F(SessionToken, LivesInThePreferenceDirectory) {
  EXPECT_EQ(path_, (dir_.path() / "net.quarvel" / "Quarvel" / "token").string());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "net.quarvel" / "Quarvel"));
}

TEST_F(SessionToken, LoadTrimsOnlyLineEndsAndSpaces) {
  struct Case {
    std::string file, token;
  };
  const Case cases[] = {
      {"abc", "abc"},           {"abc\r\n", "abc"},  {"abc   ", "abc"},
      {"abc \r\n \n\r", "abc"}, {"abc\t", "abc\t"},  {"abc\t\n", "abc\t"},
      {" abc", " abc"},         {"a b\nc\n", "a b\nc"}, {"\r\n  ", ""},
  };
  for (const Case& c : cases) {
    putFile(c.file);
    EXPECT_EQ(loadSessionToken(), c.token) << testing::PrintToString(c.file);
  }
}

TEST_F(SessionToken, LongFileLoadsAsItsFirst4096Bytes) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += static_cast<char>('a' + i % 26);
  putFile(big);
  EXPECT_EQ(loadSessionToken(), big.substr(0, 4096));
}

TEST_F(SessionToken, MissingFileOrNoPreferenceDirectoryGivesNothing) {
  EXPECT_EQ(loadSessionToken(), "");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(tokenFilePath(), "");
  EXPECT_EQ(loadSessionToken(), "");
  testsupport::LogCapture log;
  saveSessionToken("t");
  EXPECT_TRUE(log.contains("auth: no preference directory"));
  deleteSessionToken();  // nothing to remove, nothing happens
}

TEST_F(SessionToken, EnvironmentWinsUntrimmedAndEmptyIsIgnored) {
  putFile("from-file\n");
  setenv("QUARVEL_TOKEN", " from env \n", 1);
  EXPECT_EQ(loadSessionToken(), " from env \n");
  setenv("QUARVEL_TOKEN", "", 1);
  EXPECT_EQ(loadSessionToken(), "from-file");
}

TEST_F(SessionToken, SaveReplacesDeleteRemoves) {
  saveSessionToken("first-token-that-is-long");
  EXPECT_EQ(loadSessionToken(), "first-token-that-is-long");
  saveSessionToken("short");
  EXPECT_EQ(loadSessionToken(), "short");
  EXPECT_EQ(testsupport::fileBytes(path_).size(), 5u);  // no line end, nothing left over
  deleteSessionToken();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(loadSessionToken(), "");
}

TEST_F(SessionToken, FileIsOwnerOnlyUnderUmask022) {
  saveSessionToken("secret");
  EXPECT_EQ(modeOf(), 0600u);
  // A file left wider by an older build is narrowed on the next save.
  chmod(path_.c_str(), 0644);
  saveSessionToken("secret2");
  EXPECT_EQ(modeOf(), 0600u);
  EXPECT_EQ(loadSessionToken(), "secret2");
}

// The write is made to fail after the file exists (a file size limit of 0): a file
// created wide and narrowed only after a good write would be left readable by all.
TEST_F(SessionToken, OwnerOnlyFromCreationAndAFailedWriteIsLogged) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    testsupport::LogCapture log;
    saveSessionToken("secret");
    _exit(log.contains("auth: could not save the session token to " + path_) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was not logged";
  ASSERT_TRUE(fs::exists(path_));
  EXPECT_EQ(modeOf(), 0600u);
  EXPECT_EQ(testsupport::fileBytes(path_).size(), 0u);
}

TEST_F(SessionToken, UnwritablePathIsLogged) {
  fs::create_directories(path_);  // "token" is a directory
  testsupport::LogCapture log;
  saveSessionToken("secret");
  EXPECT_TRUE(log.contains("auth: could not save the session token to " + path_));
  EXPECT_EQ(loadSessionToken(), "");
}

}  // namespace
}  // namespace net
