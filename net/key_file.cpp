/*
 * Reads a 32-byte secret from its file or, failing that, draws one from the kernel and saves it,
 * reporting success only for a whole key, flushed to disk if new.
 */
#include "net/key_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <sodium.h>

namespace net {

bool systemRandomBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

KeyFileStatus loadOrCreateKeyFile(const std::string& path, uint8_t key[32]) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    size_t got = 0;
    while (got < 32) {
      const ssize_t r = read(fd, key + got, 32 - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    close(fd);
    if (got < 32) {
      // Wipes the part already read, so the caller is not left with half a key.
      sodium_memzero(key, 32);
      return KeyFileStatus::TooShort;
    }
    return KeyFileStatus::Loaded;
  }
  // Any failed open leads here, not only a missing file; O_EXCL then keeps an existing but
  // unreadable file from being overwritten.
  if (!systemRandomBytes(key, 32)) return KeyFileStatus::NoEntropy;
  // Made exclusively with owner-only rights: the secret is never readable by others,
  // not even for the moment between creating and tightening a file.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return KeyFileStatus::WriteFailed;
  size_t put = 0;
  while (put < 32) {
    const ssize_t w = write(fd, key + put, 32 - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    put += static_cast<size_t>(w);
  }
  const bool synced = put == 32 && fsync(fd) == 0;
  if (close(fd) != 0 || !synced) {
    // A partial file left behind would make the next call answer TooShort instead of trying again.
    unlink(path.c_str());
    return KeyFileStatus::WriteFailed;
  }
  return KeyFileStatus::Generated;
}

}  // namespace net
