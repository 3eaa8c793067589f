// Feeds server packets to a bot's decoder. The input is a sequence of packets, each a
// u16 length and that many bytes (the last one takes what is left), received in order
// by one fresh bot, so that a packet meets the state the ones before it left (a player
// placed, chunks installed, a container open).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tools/bot/bot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot::BotSettings s;
  s.name = "fuzz";
  bot::Bot b(s);
  size_t at = 0;
  while (at < size) {
    size_t n = size - at;
    if (n >= 2) {
      const size_t want = static_cast<size_t>(data[at] | data[at + 1] << 8);
      at += 2;
      n = std::min(want, size - at);
    } else {
      at = size;
      n = 0;
    }
    b.handleMessage(data + at, n);
    at += n;
    b.tick();
  }
  return 0;
}
