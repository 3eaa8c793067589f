#pragma once
// What the message fuzzers share: a failed check ends the run, a decoder must leave its
// reader spent, and an accepted record must write back to bytes that decode to itself.

#include <cstdint>
#include <cstdlib>

#include "net/message_framing.h"
#include "world/byte_reader.h"

namespace fuzzcheck {

inline void require(bool ok) {
  if (!ok) std::abort();
}

inline bool spent(const world::ByteReader& r) { return r.failed() && r.remaining() == 0; }

// Decodes the body, then checks the record and that write(record) decodes and writes
// back to the same bytes.
template <class Rec, class Read, class Write, class Check>
void run(world::ByteReader& r, uint16_t id, Read read, Write write, Check check) {
  Rec first{};
  const bool ok = read(r, first);
  require(spent(r));
  if (!ok) return;
  check(first);
  net::Bytes once;
  write(first, once);
  world::ByteReader again(once);
  require(again.readU16() == id);
  Rec second{};
  require(read(again, second));
  check(second);
  net::Bytes twice;
  write(second, twice);
  require(once == twice);
}

inline constexpr auto none = [](const auto&) {};

}  // namespace fuzzcheck
