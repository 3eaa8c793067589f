/*
 * Converts stored tanks and molten pools to a little-endian byte format and back, and protects the
 * file on disk while doing so. loadMachinery must run first, since reading and saving do nothing
 * without a path. Content is decoded into a separate MachineryFileData, and the live state is
 * changed only once the result is known to be usable. A file that cannot be read in full is moved
 * aside; if that fails, saving is switched off. Each save writes the whole state, not just the
 * changes.
 */
#include "machinery/machinery_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/file_ops.h"
#include "core/log.h"
#include "machinery/tank_groups.h"

namespace machinery {
namespace {

constexpr uint16_t kMagic1 = 22097;  // "QV"
constexpr uint16_t kMagic2 = 17229;  // "MC"

// A failed read leaves both the position and the output value as they were, so a caller can stop
// and keep what it has so far.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool u8(uint8_t& v) {
    if (at_ + 1 > b_.size()) return false;
    v = b_[at_++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (at_ + 2 > b_.size()) return false;
    v = static_cast<uint16_t>(b_[at_] | b_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  // Two u16 halves, the low one first.
  bool u32(uint32_t& v) {
    uint16_t lo = 0, hi = 0;
    // Checks all four bytes at once, so neither half can fail and leave the position in between.
    if (at_ + 4 > b_.size()) return false;
    u16(lo);
    u16(hi);
    v = static_cast<uint32_t>(hi) << 16 | lo;
    return true;
  }
  bool i32(int32_t& v) {
    uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }

 private:
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v));
  putU16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// Each text is worded to follow the file path in the log lines of moveAsideMachinery.
const char* machineryReadReason(MachineryFileRead result) {
  switch (result) {
    case MachineryFileRead::Read: return "";
    case MachineryFileRead::PartlyRead: return "was only partly readable";
    case MachineryFileRead::NotMachinery: return "is not a machinery file";
    case MachineryFileRead::Newer: return "is from a newer build";
    case MachineryFileRead::Damaged: return "is damaged";
  }
  return "";
}

MachineryFileRead decodeMachineryFile(std::span<const uint8_t> bytes, MachineryFileData& out) {
  out = {};
  Reader r(bytes);
  const uint64_t length = bytes.size();
  uint16_t m1 = 0, m2 = 0, version = 0;
  if (!r.u16(m1) || !r.u16(m2) || m1 != kMagic1 || m2 != kMagic2) return MachineryFileRead::NotMachinery;
  const bool haveVersion = r.u16(version);
  if (haveVersion && version > kMachineryFileVersion) return MachineryFileRead::Newer;
  uint32_t tankCount = 0;
  // A tank takes 14 bytes: three 4-byte coordinates and a 2-byte amount. The product is formed in
  // 64 bits so that a huge count cannot wrap. It is compared with the full length, so a slightly
  // cut file passes: 130 bytes claiming 9 tanks (126) yield 8 tanks and end as partly read.
  if (!haveVersion || !r.u32(tankCount) || uint64_t{tankCount} * 14 > length) return MachineryFileRead::Damaged;

  bool partly = false;
  for (uint32_t i = 0; i < tankCount; ++i) {
    int32_t x = 0, y = 0, z = 0;
    uint16_t amount = 0;
    if (!r.i32(x) || !r.i32(y) || !r.i32(z) || !r.u16(amount)) {
      partly = true;
      break;
    }
    out.tanks[{x, y, z}] = std::min(amount, kTankCapacity);
  }
  // Pools follow the tanks directly, so after a cut tank list their start is unknown. A file with
  // a lower version yields tanks only.
  if (version == 2 && !partly) {
    uint32_t poolCount = 0;
    if (!r.u32(poolCount) || uint64_t{poolCount} * 19 > length) {
      partly = true;
      // Skips the loop below; the tanks already read are kept.
      poolCount = 0;
    }
    for (uint32_t i = 0; i < poolCount; ++i) {
      int32_t x = 0, y = 0, z = 0;
      uint16_t countdown = 0;
      uint8_t n = 0;
      if (!r.i32(x) || !r.i32(y) || !r.i32(z) || !r.u16(countdown) || !r.u8(n)) {
        partly = true;
        break;
      }
      MoltenPool pool;
      pool.countdown = std::min(countdown, kBrokenCountdown);
      bool good = n < 12;
      bool cut = false;
      for (int k = 0; k < n; ++k) {
        uint8_t metal = 0;
        uint32_t units = 0;
        if (!r.u8(metal) || !r.u32(units)) {
          cut = true;
          break;
        }
        // The layers of a bad pool are still read to the end, because the next pool starts right
        // after the last of them.
        if (!good) continue;
        if (metal < 1 || metal > 10 || units == 0) {
          good = false;
          continue;
        }
        int at = findLayer(pool, metal);
        // A metal listed twice is merged into its first layer, so a pool holds one layer per
        // metal.
        if (at < 0) {
          at = pool.count++;
          pool.layers[at] = {metal, 0};
        }
        MoltenLayer& layer = pool.layers[at];
        // The inner clamp bounds both addends by kMaxPoolUnits before they are summed, so a huge
        // stored value cannot wrap the addition.
        layer.units = std::min(layer.units + std::min(units, kMaxPoolUnits), kMaxPoolUnits);
      }
      // The bytes ended inside this pool, so it is dropped and reading stops. A pool with bad
      // values costs only itself, and the loop goes on.
      if (cut) {
        partly = true;
        break;
      }
      const core::IVec3 pos{x, y, z};
      if (!good) {
        out.damagedPools.push_back(pos);
        partly = true;
        continue;
      }
      trimPool(pool, kMaxPoolUnits);
      pool.lastCapacity = 0;
      if (pool.count > 0) out.pools[pos] = pool;
    }
  }
  return partly ? MachineryFileRead::PartlyRead : MachineryFileRead::Read;
}

// Field order and widths must match decodeMachineryFile. Two tanks and one pool of two layers take
// 14 + 28 + 25 = 67 bytes.
void encodeMachineryFile(const PosMap<uint16_t>& tanks, const PosMap<MoltenPool>& pools, std::vector<uint8_t>& out) {
  out.clear();
  // The first 14 bytes are three u16 values and two counts. 30 per pool leaves room for 15 fixed
  // bytes and three layers of 5; fuller pools may make the vector grow.
  out.reserve(14 + tanks.size() * 14 + pools.size() * 30);
  putU16(out, kMagic1);
  putU16(out, kMagic2);
  putU16(out, kMachineryFileVersion);
  putU32(out, static_cast<uint32_t>(tanks.size()));
  for (const auto& [p, amount] : tanks) {
    putU32(out, static_cast<uint32_t>(p.x));
    putU32(out, static_cast<uint32_t>(p.y));
    putU32(out, static_cast<uint32_t>(p.z));
    putU16(out, amount);
  }
  putU32(out, static_cast<uint32_t>(pools.size()));
  for (const auto& [p, pool] : pools) {
    putU32(out, static_cast<uint32_t>(p.x));
    putU32(out, static_cast<uint32_t>(p.y));
    putU32(out, static_cast<uint32_t>(p.z));
    putU16(out, pool.countdown);
    out.push_back(pool.count);
    for (int i = 0; i < pool.count; ++i) {
      out.push_back(pool.layers[i].metal);
      putU32(out, pool.layers[i].units);
    }
  }
}

void loadMachinery(const std::string& path) {
  initMachineryStatics();
  MachineryStatics& m = machineryStatics();
  // Set before the early return, so a restart that keeps its state saves to the path given now.
  m.filePath = path;
  // A restart within one process keeps what it holds: that is newer than the file
  // whenever the last save failed.
  if (!m.tanks.empty() || !m.pools.empty()) return;
  readMachinery();
}

void readMachinery() {
  MachineryStatics& m = machineryStatics();
  if (m.filePath.empty()) return;
  std::vector<uint8_t> bytes;
  switch (core::readWholeFile(m.filePath, bytes)) {
    // A missing file is no error: the state stays empty and saving stays enabled.
    case core::ReadFileStatus::Absent: return;
    // A file that is there but whose status or content cannot be read is never left
    // to be overwritten by the first save.
    case core::ReadFileStatus::Error: moveAsideMachinery("cannot be opened"); return;
    case core::ReadFileStatus::Read: break;
  }
  MachineryFileData data;
  const MachineryFileRead result = decodeMachineryFile(bytes, data);
  if (result != MachineryFileRead::Read && result != MachineryFileRead::PartlyRead) {
    moveAsideMachinery(machineryReadReason(result));
    return;
  }
  for (const auto& [p, amount] : data.tanks) storeTank(p, amount);
  for (const core::IVec3& p : data.damagedPools)
    core::logLine("machinery: a damaged pool at (%d,%d,%d) dropped", p.x, p.y, p.z);
  for (auto& [p, pool] : data.pools) m.pools[p] = pool;
  core::logLine("machinery: %zu tanks, %zu pools loaded from %s", m.tanks.size(), m.pools.size(), m.filePath.c_str());
  if (result == MachineryFileRead::PartlyRead) {
    moveAsideMachinery(machineryReadReason(result));
    // The old file has been moved away, so what was read must be written again even if nothing
    // changes. If the move failed, savingDisabled stops that save.
    m.dirty = 1;
  }
}

void moveAsideMachinery(const char* reason) {
  MachineryStatics& m = machineryStatics();
  std::filesystem::path chosen;
  if (core::moveAside(m.filePath, ".bad", false, chosen)) {
    core::logLine("machinery: %s %s -- moved aside to %s, recover it from there", m.filePath.c_str(), reason,
                  chosen.c_str());
    return;
  }
  // Makes saveMachinery refuse, so the file that could not be moved is not overwritten.
  m.savingDisabled = 1;
  core::logLine("machinery: %s %s, and it could not be moved aside -- NOTHING will be saved to it this run",
                m.filePath.c_str(), reason);
}

bool saveMachinery() {
  MachineryStatics& m = machineryStatics();
  if (m.filePath.empty() || m.savingDisabled) return false;
  std::vector<uint8_t> bytes;
  encodeMachineryFile(m.tanks, m.pools, bytes);
  // Cleared so that an old error is not reported for this write, and copied below before logging
  // can change it.
  errno = 0;
  if (!core::writeFileAtomic(m.filePath, bytes, false)) {
    const int err = errno;
    core::logLine("machinery: cannot write %s: %s -- the changes stay unsaved, the next save tries again",
                  m.filePath.c_str(), err ? std::strerror(err) : "unknown error");
    return false;
  }
  // Reached only after a successful write. After a failure dirty stays set, so the next
  // saveMachineryIfDirty tries again.
  m.dirty = 0;
  return true;
}

void saveMachineryIfDirty() {
  if (machineryStatics().dirty) saveMachinery();
}

}  // namespace machinery
