// The transport's fuzz entry on a fixed seed: random datagrams of the lengths around
// the format's limits, raw and as genuine hellos with one byte damaged.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/fuzz_replay.h"

extern "C" int net_transport_entry(const uint8_t* data, size_t size);
extern "C" int net_transport_session_entry(const uint8_t* data, size_t size);

namespace {

TEST(TransportFuzzSeed, ReceivePathReplays) {
  std::mt19937 rng(1234);
  const size_t lengths[] = {0, 1, 2, 10, 24, 25, 26, 41, 56, 57, 58, 100, 1392, 4080, 4096, 4097, 5000};
  for (int mode = 0; mode < 8; ++mode) {
    for (size_t length : lengths) {
      for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> input(length + 1);
        for (auto& b : input) b = uint8_t(rng());
        input[0] = uint8_t(mode);
        // Raw inputs of a valid type byte reach the deeper checks more often.
        if (length > 0 && round == 1) input[1] = uint8_t(1 + rng() % 3);
        testsupport::replayExact(net_transport_entry, input);
      }
    }
  }
}

// Scripts for the connected-peer target: every step kind, each way, with plaintexts that
// are ENet commands (a ping, a truncated connect) and random bytes, then random scripts.
TEST(TransportFuzzSeed, ConnectedPeerScriptsReplay) {
  std::mt19937 rng(4321);
  auto bytesStep = [&](std::vector<uint8_t>& s, uint8_t op, const std::vector<uint8_t>& body) {
    s.push_back(op);
    s.push_back(uint8_t(body.size()));
    s.push_back(uint8_t(body.size() >> 8));
    s.insert(s.end(), body.begin(), body.end());
  };
  // ENet's protocol header (peer id with the sent-time flag, the time) and one command.
  const std::vector<uint8_t> ping = {0x80, 0x00, 0x12, 0x34, 0x85, 0xff, 0x00, 0x01};
  const std::vector<uint8_t> connect = {0x0f, 0xff, 0x00, 0x00, 0x82, 0xff, 0x00, 0x01, 0x00, 0x00, 0x05, 0x6c};
  std::vector<uint8_t> noise(300);
  for (auto& b : noise) b = uint8_t(rng());
  std::vector<std::vector<uint8_t>> scripts;
  for (uint8_t way : {uint8_t(0), uint8_t(0x10)}) {
    std::vector<uint8_t> s;
    s.push_back(0x30);  // pump
    bytesStep(s, uint8_t(1 | way | 0x20), {'h', 'i'});
    bytesStep(s, uint8_t(2 | way), ping);
    bytesStep(s, uint8_t(2 | way), connect);
    bytesStep(s, uint8_t(2 | way), noise);
    bytesStep(s, uint8_t(3 | way), ping);
    s.insert(s.end(), {7, 0, 0x55});  // the flip's position and mask
    s.insert(s.end(), {uint8_t(4 | way), 3, 0});  // replay
    s.insert(s.end(), {uint8_t(5 | way), 70, 0});  // past the window
    bytesStep(s, uint8_t(2 | way), ping);
    s.insert(s.end(), {uint8_t(5 | way | 0x20), 0xff, 0xff});
    bytesStep(s, uint8_t(2 | way), ping);
    bytesStep(s, uint8_t(6 | way), noise);
    s.push_back(7);  // hello again
    s.push_back(0x30);
    bytesStep(s, uint8_t(2 | way), ping);
    s.push_back(uint8_t(8 | 0x20));  // disconnect
    scripts.push_back(s);
  }
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> s(rng() % 200);
    for (auto& b : s) b = uint8_t(rng());
    scripts.push_back(s);
  }
  for (const auto& s : scripts) testsupport::replayExact(net_transport_session_entry, s);
}

}  // namespace
