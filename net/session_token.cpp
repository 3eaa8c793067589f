#include "net/session_token.h"

#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_rwops.h>
#include <SDL2/SDL_stdinc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace net {

std::string tokenFilePath() {
  char* pref = SDL_GetPrefPath(kPrefOrganisation, kPrefApplication);
  if (!pref) return {};
  std::string path = std::string(pref) + "token";
  SDL_free(pref);
  return path;
}

std::string loadSessionToken() {
  const char* env = std::getenv("QUARVEL_TOKEN");
  if (env && *env) return env;
  const std::string path = tokenFilePath();
  if (path.empty()) return {};
  SDL_RWops* io = SDL_RWFromFile(path.c_str(), "rb");
  if (!io) return {};
  std::string token(kMaxTokenFileBytes, '\0');
  const size_t n = SDL_RWread(io, token.data(), 1, token.size());
  SDL_RWclose(io);
  token.resize(n);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return token;
}

void saveSessionToken(const std::string& token) {
  const std::string path = tokenFilePath();
  if (path.empty()) {
    core::logLine("auth: no preference directory, the session token is not saved");
    return;
  }
  // Created owner-only by open itself: a file made wider and narrowed afterwards
  // would be readable by anyone in between, and stay so if the narrowing failed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    core::logLine("auth: could not save the session token to %s (%s), the next start asks for the login",
                  path.c_str(), std::strerror(errno));
    return;
  }
  bool ok = true;
  int error = 0;
  // A file left by an older build may be wider; it keeps its inode, so narrow it.
  struct stat st;
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    ok = false;
    error = errno;
  }
  for (size_t done = 0; ok && done < token.size();) {
    const ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // A short token only fails its first ticket request, which sends the player to the
    // login form as a missing one would.
    core::logLine("auth: could not save the session token to %s (%s), the next start asks for the login",
                  path.c_str(), std::strerror(error));
  }
}

void deleteSessionToken() {
  const std::string path = tokenFilePath();
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace net
