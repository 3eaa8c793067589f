/*
 * Replaces, reads and sets aside whole files with POSIX calls, reporting failures by return value.
 * A write is staged under a .tmp name and flushed, then renamed into place, after which the
 * directory is flushed; the atomic write chains these two halves and removes the staged file if
 * the second fails. Most system calls first ask the fault hook, which can make them fail with a
 * chosen errno. Since errno carries the cause, it has to be recorded before any clean-up call
 * runs.
 */
#include "core/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace core {
namespace {

namespace fs = std::filesystem;

std::atomic<FileFaultHook> g_faultHook{nullptr};

// True when the hook fails the call; errno then holds its value.
bool injected(FileOp op, const fs::path& path) {
  FileFaultHook hook = g_faultHook.load(std::memory_order_acquire);
  if (!hook) return false;
  const int err = hook(op, path.c_str());
  if (err == 0) return false;
  errno = err;
  return true;
}

enum class Exists { No, Yes, Unknown };

// Uses lstat, so a symbolic link whose target is gone still counts as a taken name. Only ENOENT
// means No; other errors give Unknown, and callers stop on it instead of treating the name as
// free.
Exists fileExists(const fs::path& path) {
  if (injected(FileOp::Stat, path)) return Exists::Unknown;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return Exists::Yes;
  return errno == ENOENT ? Exists::No : Exists::Unknown;
}

// O_CLOEXEC keeps the descriptor from leaking into programs the process starts, and an open
// interrupted by a signal is tried again.
int openFile(const fs::path& path, int flags, mode_t mode = 0) {
  if (injected(FileOp::Open, path)) return -1;
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// One write may accept only part of the data: if 60 of 100 bytes go out, the next round offers the
// remaining 40. A result of zero counts as failure, which keeps the loop from spinning without
// progress. Empty data succeeds without any call.
bool writeAll(int fd, const fs::path& path, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n;
    if (injected(FileOp::Write, path)) {
      n = -1;
    } else {
      n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool fsyncFile(int fd, const fs::path& path) {
  if (injected(FileOp::Fsync, path)) return false;
  return ::fsync(fd) == 0;
}

void removeQuietly(const fs::path& path) { ::unlink(path.c_str()); }

// A bare name such as "a.dat" has an empty parent path, which cannot be opened, so the current
// directory stands in for it.
fs::path parentOrDot(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Copies from to a new file to. A copy that fails part-way (a full disk) removes what it
// wrote, so the name stays free for the next try and no empty or torn file is left.
bool copyWhole(const fs::path& from, const fs::path& to) {
  const int in = openFile(from, O_RDONLY);
  if (in < 0) return false;
  // O_EXCL makes the open fail if the name was taken after the caller found it free, so an
  // existing file is not overwritten.
  const int out = openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<uint8_t> buffer(1 << 16);
  while (ok) {
    ssize_t n;
    do n = ::read(in, buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) ok = false;
    // Zero is the end of the file and leaves ok true; a negative count has already cleared it.
    if (n <= 0) break;
    ok = writeAll(out, to, buffer.data(), static_cast<size_t>(n));
  }
  ok = ok && fsyncFile(out, to);
  ::close(in);
  // Kept out of the && chain above so that the descriptor is closed even when the copy has already
  // failed.
  if (::close(out) != 0) ok = false;
  if (!ok) removeQuietly(to);
  return ok;
}

}  // namespace

void setFileFaultHook(FileFaultHook hook) { g_faultHook.store(hook, std::memory_order_release); }

fs::path withSuffix(const fs::path& path, std::string_view text) {
  std::string s = path.native();
  s.append(text);
  return fs::path(std::move(s));
}

bool renameFile(const fs::path& from, const fs::path& to) {
  if (injected(FileOp::Rename, from)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A rename changes the directory, not the file, so it is sure to survive a power loss only once
// the directory itself is flushed.
bool fsyncDirectory(const fs::path& directory) {
  const fs::path dir = directory.empty() ? fs::path(".") : directory;
  if (injected(FileOp::DirectoryFsync, dir)) return false;
  int fd;
  do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool writeFileAtomic(const fs::path& path, const std::vector<uint8_t>& bytes, bool rotateBackups) {
  FileFailure ignored;
  return writeFileAtomic(path, bytes, rotateBackups, ignored);
}

namespace {

// Taken before any clean-up call can change errno.
bool failedAt(FileFailure& why, const char* call, const fs::path& on) {
  why.call = call;
  why.path = on;
  // A write that returns zero sets no errno, so EIO stands in and a reported failure never carries
  // error 0.
  why.error = errno ? errno : EIO;
  return false;
}

}  // namespace

bool stageFile(const fs::path& path, const std::vector<uint8_t>& bytes, FileFailure& why) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ignored;  // the open below reports what matters
    fs::create_directories(parent, ignored);
  }
  const fs::path tmp = withSuffix(path, ".tmp");
  // Cleared after the directory creation, whose ignored errors could otherwise be reported as the
  // cause of a later failure.
  errno = 0;
  const int fd = openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return failedAt(why, "open", tmp);
  if (!writeAll(fd, tmp, bytes.data(), bytes.size())) {
    failedAt(why, "write", tmp);
    ::close(fd);
    removeQuietly(tmp);
    return false;
  }
  if (!fsyncFile(fd, tmp)) {
    failedAt(why, "fsync", tmp);
    ::close(fd);
    removeQuietly(tmp);
    return false;
  }
  // A failed close can be the first report of a lost write: the file is not trusted.
  if (::close(fd) != 0) {
    failedAt(why, "close", tmp);
    removeQuietly(tmp);
    return false;
  }
  return true;
}

bool installStaged(const fs::path& path, bool rotateBackups, FileFailure& why) {
  const fs::path tmp = withSuffix(path, ".tmp");
  errno = 0;
  if (rotateBackups) {
    const fs::path bak = withSuffix(path, ".bak");
    const Exists bakExists = fileExists(bak);
    // Oldest first: .bak must move to .bak2, replacing what was there, before the current file can
    // take the .bak name. The other order would overwrite the older backup. A file that does not
    // exist skips its step, so a first save works with rotation on.
    if (bakExists == Exists::Unknown || (bakExists == Exists::Yes && !renameFile(bak, withSuffix(path, ".bak2")))) {
      failedAt(why, bakExists == Exists::Unknown ? "stat" : "rename", bak);
      return false;
    }
    const Exists current = fileExists(path);
    if (current == Exists::Unknown || (current == Exists::Yes && !renameFile(path, bak))) {
      failedAt(why, current == Exists::Unknown ? "stat" : "rename", path);
      return false;
    }
  }
  // Both names are in the same directory, so the rename swaps the content in one step and readers
  // see the old file or the new one.
  if (!renameFile(tmp, path)) return failedAt(why, "rename", tmp);
  if (!fsyncDirectory(parentOrDot(path))) return failedAt(why, "directory fsync", parentOrDot(path));
  return true;
}

bool writeFileAtomic(const fs::path& path, const std::vector<uint8_t>& bytes, bool rotateBackups, FileFailure& why) {
  if (!stageFile(path, bytes, why)) return false;
  if (installStaged(path, rotateBackups, why)) return true;
  removeQuietly(withSuffix(path, ".tmp"));  // gone already when only the directory flush failed
  return false;
}

std::string describeError(int error) {
  std::string text = std::strerror(error);
  // The lookup gives null for a number it does not know, and the text then stands without a name.
  if (const char* name = strerrorname_np(error)) {
    text += " (";
    text += name;
    text += ")";
  }
  return text;
}

// Takes the size from a first stat, then reads exactly that many bytes. Only ENOENT from that stat
// gives Absent, so a caller can tell a missing file from an unreadable one. Unless the result is
// Read, out is left empty.
ReadFileStatus readWholeFile(const fs::path& path, std::vector<uint8_t>& out) {
  out.clear();
  struct stat st;
  if (injected(FileOp::Stat, path)) return ReadFileStatus::Error;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? ReadFileStatus::Absent : ReadFileStatus::Error;
  // The negative test comes before the cast, which would turn such a size into a huge one. The
  // limit also bounds the allocation below.
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxReadFileBytes)
    return ReadFileStatus::Error;
  const size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) return ReadFileStatus::Read;

  // Never waits in the open (a FIFO put in the file's place after the check above), and
  // reads only what is still a regular file.
  const int fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return ReadFileStatus::Error;
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return ReadFileStatus::Error;
  }
  out.resize(size);
  size_t got = 0;
  // A file that shrank since the stat ends the loop early and gives Error; one that grew is read
  // only up to the earlier size.
  while (got < size) {
    ssize_t n;
    if (injected(FileOp::Read, path)) {
      n = -1;
    } else {
      n = ::read(fd, out.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < size) {
    out.clear();
    return ReadFileStatus::Error;
  }
  return ReadFileStatus::Read;
}

bool moveAside(const fs::path& path, std::string_view suffix, bool copy, fs::path& chosen) {
  bool found = false;
  for (int n = 0; n < 100 && !found; ++n) {
    std::string name = path.native();
    name.append(suffix);
    if (n > 0) name += std::to_string(n);
    // An Unknown status ends the search at once, because going on could pick a name whose state
    // cannot be told.
    switch (fileExists(name)) {
      case Exists::No:
        chosen = std::move(name);
        found = true;
        break;
      case Exists::Yes:
        break;
      case Exists::Unknown:
        return false;
    }
  }
  if (!found) return false;
  if (!copy) return renameFile(path, chosen);
  if (injected(FileOp::Copy, path)) return false;
  return copyWhole(path, chosen);
}

}  // namespace core
