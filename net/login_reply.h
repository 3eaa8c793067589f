#pragma once
// The server's answer to the first packet of a connection; the client keeps the last one.

#include <cstdint>
#include <string>

namespace net {

struct LoginReply {
  uint32_t version = 1;
  uint8_t ok = 0;
  uint64_t entityId = 0;
  std::string name;
  std::string message;
};

// What the client holds while no accepted answer is there.
inline LoginReply refusedLoginReply() {
  LoginReply r;
  r.message = "Authentication refused";
  return r;
}

}  // namespace net
