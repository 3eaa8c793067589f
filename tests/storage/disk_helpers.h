#pragma once
// What the disk thread's tests share: waiting for what the thread brings about, a small
// player save, and the first item of a player file on disk.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "storage/player_file.h"
#include "tests/support/temp_dir.h"
#include "world/saved_player.h"

namespace storagetest {

// Fails after 20 s.
inline bool waitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One slot holding firstItem; the account id tells the save apart.
inline world::SavedPlayer player(const char* name, uint64_t seq, uint16_t firstItem, uint8_t finalSave = 0) {
  world::SavedPlayer p;
  p.name = name;
  p.slots = {{firstItem, 1, 0}};
  p.saveSeq = seq;
  p.accountId = 1000 + seq;
  p.finalSave = finalSave;
  return p;
}

// 0 when the file is missing or unreadable.
inline uint16_t firstItemOf(const std::filesystem::path& path) {
  world::SavedPlayer p;
  if (storage::readPlayerFile(testsupport::fileBytes(path), p) != storage::PlayerReadResult::Read || p.slots.empty()) return 0;
  return p.slots[0].item;
}

}  // namespace storagetest
