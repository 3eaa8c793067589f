#pragma once
// The server's 32-byte secret files ("server.key", "ipban.key"): read when present, else
// drawn from the system's entropy and written to a file that only its owner can read
// from the moment it exists. The key itself is never printed.

#include <cstdint>
#include <string>

namespace net {

enum class KeyFileStatus : uint8_t {
  Loaded = 0,
  Generated = 1,
  TooShort = 2,     // an existing file of fewer than 32 bytes
  NoEntropy = 3,
  WriteFailed = 4,  // the new file could not be made or written whole
};

// Fills key with the file's first 32 bytes, or with a new key written to the file.
KeyFileStatus loadOrCreateKeyFile(const std::string& path, uint8_t key[32]);

// 32 bytes from the system's entropy source; false when it has none.
bool systemRandomBytes(uint8_t* out, size_t n);

}  // namespace net
