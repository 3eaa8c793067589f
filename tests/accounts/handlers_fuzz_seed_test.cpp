// The account endpoints' fuzz target over its seed requests (a login, a registration, a
// ticket for the live session, the redeem of a fresh ticket, the key), each whole, cut
// short, with bytes changed and with the JSON's values swapped for extreme ones.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fuzz_replay.h"

extern "C" int accounts_handlers_entry(const uint8_t* data, size_t size);

TEST(AccountsFuzzSeed, Handlers) {
  using namespace std::string_literals;
  testsupport::replayTextSeed(accounts_handlers_entry,
                              {"\0\n{\"login\":\"Fuzzer\",\"password\":\"correct horse\"}"s,
                               "\0\n{\"login\":\"Newcomer1\",\"password\":\"long enough\"}"s,
                               "\0\n{\"login\":\"Fuzzer\",\"password\":12345678}"s,
                               "\1Bearer @T\n"s, "\1Bearer @T@T\n"s, "\1Bearer \n"s,
                               "\2\n{\"ticket\":\"@K\"}"s, "\2\n{\"ticket\":\"@T\"}"s, "\2\n[\"@K\"]"s, "\3"s},
                              11, 60);
}
