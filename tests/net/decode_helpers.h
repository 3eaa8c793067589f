#pragma once
// Small helpers the message tests share: a body built field by field, and one decode that
// captures what the decoder printed and checks it consumed the whole body.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/message_framing.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"

namespace nettest {

// A body after the id, built field by field.
inline net::Bytes body(const std::function<void(world::ByteWriter&)>& f) {
  world::ByteWriter w;
  f(w);
  return w.take();
}

// What a refused decode must have printed.
enum class RefusalLine : uint8_t {
  Any,             // nothing checked
  InvalidPacket,   // "Invalid packet!"
  InvalidUnlessCaptured,  // "Invalid packet!" unless the caller takes the text to check itself
};

template <class Rec>
bool decodeBody(bool (*read)(world::ByteReader&, Rec&), const net::Bytes& b, Rec& out, std::string* err,
                RefusalLine line) {
  world::ByteReader r(b);
  testing::internal::CaptureStderr();
  const bool ok = read(r, out);
  const std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  EXPECT_EQ(r.remaining(), 0u);
  const bool checkLine = line == RefusalLine::InvalidPacket || (line == RefusalLine::InvalidUnlessCaptured && !err);
  if (!ok && checkLine) {
    EXPECT_NE(e.find("Invalid packet!"), std::string::npos) << e;
  }
  return ok;
}

}  // namespace nettest
