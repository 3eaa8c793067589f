#pragma once
// A stack on the wire and on disk: item, count and extra as three u16.

#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/item_slot.h"

namespace world {

inline void writeItemSlot(ByteWriter& w, const ItemSlot& s) {
  w.writeU16(s.item);
  w.writeU16(s.count);
  w.writeU16(s.extra);
}

// A short read leaves the reader failed; the caller checks it.
inline ItemSlot readItemSlot(ByteReader& r) {
  ItemSlot s;
  s.item = r.readU16();
  s.count = r.readU16();
  s.extra = r.readU16();
  return s;
}

}  // namespace world
