#pragma once
// One valid message of every kind in both directions, built by its encoder, with the
// decoder that reads it back and the encoder run again on what the decoder read: the
// round-trip table, the truncation table and the fuzz seed all start from it.

#include <functional>
#include <string>
#include <vector>

#include "net/message_framing.h"
#include "world/block_entities.h"

namespace nettest {

struct MessageCase {
  std::string name;
  net::Bytes bytes;
  // The decoder over the body (the reader is past the id), then the encoder on its output.
  std::function<bool(world::ByteReader&, net::Bytes& again)> decodeAndEncode;
  // The decoder alone, into a record it keeps between calls (for timing).
  std::function<bool(world::ByteReader&)> decode;
  // A cut copy ends with one of these lines ("Invalid packet!" unless said otherwise).
  std::vector<std::string> refusalTexts = {"Invalid packet!"};
  // The refusal adds no "Invalid packet!" of its own (Knockback, WindField's grid).
  bool quietWhenCut = false;
};

std::vector<MessageCase> clientMessageCases();
std::vector<MessageCase> serverMessageCases();

// A sign text from four lines (each at most 20 characters).
world::SignText signText(const char* a, const char* b, const char* c, const char* d);

}  // namespace nettest
