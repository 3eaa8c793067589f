#pragma once
// Region files as every earlier format laid them out, written from a snapshot, with the
// offset at which each part starts, so tests can read old files and damage chosen
// sections. Format 17 comes out byte for byte as the module's own writer makes it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "world/region_snapshot.h"

namespace storagetest {

struct RegionBytes {
  std::vector<uint8_t> bytes;
  std::map<std::string, size_t> offsets;  // "names", "kinds", "payload", "containers", ... "crc"
};

// names: the name table to store (formats 3 on); empty means this build's 250 names.
RegionBytes regionFileBytes(const world::RegionSnapshot& s, uint16_t format, const std::vector<std::string>& names = {});

// Recomputes the trailer of a file of format 11 or later after an edit.
void fixChecksum(std::vector<uint8_t>& bytes);

}  // namespace storagetest
