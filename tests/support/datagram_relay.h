#pragma once
// A fault-injecting UDP relay on loopback for network tests: clients send to the relay's
// port, the relay forwards to the server's port and back, and on the way it drops,
// duplicates, reorders, delays, corrupts, truncates, replays old datagrams, injects
// random ones or blacks the link out for a time. Each client source gets an upstream
// socket of its own on the client's own loopback address, so the server still sees one
// address per client. Beside it, a flood of made-up datagrams from many loopback
// addresses.
//
//   testsupport::DatagramRelay relay(game.port());
//   relay.setFaults({.drop = 0.05}, {.drop = 0.05});
//   setenv("QUARVEL_PORT", std::to_string(relay.port()).c_str(), 1);  // before connect
//   relay.blackout(std::chrono::seconds(20));

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// Chances per datagram (0..1) and delays of one direction.
struct LinkFaults {
  double drop = 0;
  double duplicate = 0;
  double reorder = 0;   // held back 5..30 ms, so later ones overtake it
  double corrupt = 0;   // one bit flipped
  double truncate = 0;  // cut to a random shorter length
  double replay = 0;    // one of the flow's last 64 datagrams sent again beside it
  double inject = 0;    // a random datagram sent beside it
  uint32_t delayMs = 0;
  uint32_t jitterMs = 0;  // up to this much more delay, which also reorders
};

struct RelayCounts {
  uint64_t forwarded = 0, dropped = 0, duplicated = 0, reordered = 0, corrupted = 0, truncated = 0, replayed = 0,
           injected = 0, blackedOut = 0;
};

class DatagramRelay {
 public:
  explicit DatagramRelay(uint16_t serverPort, uint32_t seed = 1);
  ~DatagramRelay();
  DatagramRelay(const DatagramRelay&) = delete;
  DatagramRelay& operator=(const DatagramRelay&) = delete;

  bool started() const { return listen_ >= 0; }
  uint16_t port() const { return port_; }
  void setFaults(const LinkFaults& toServer, const LinkFaults& toClient);
  // Nothing passes either way for the time from now (datagrams in flight are lost too).
  void blackout(std::chrono::milliseconds time);
  bool blackedOut() const;
  RelayCounts counts() const;

 private:
  struct Flow {
    int upstream = -1;
    sockaddr_in client{};
    std::vector<std::vector<uint8_t>> history[2];  // per direction, the last 64
  };
  struct Pending {
    int64_t dueNs = 0;
    uint64_t order = 0;
    int fd = -1;
    sockaddr_in to{};
    std::vector<uint8_t> bytes;
  };
  void run();
  Flow* flowFor(const sockaddr_in& client);
  void pass(Flow& flow, int direction, std::vector<uint8_t> bytes, int64_t nowNs);
  void schedule(int fd, const sockaddr_in& to, std::vector<uint8_t> bytes, int64_t dueNs);
  void sendDue(int64_t nowNs);

  int listen_ = -1;
  uint16_t port_ = 0;
  sockaddr_in server_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;  // faults, blackout and counts
  LinkFaults faults_[2];      // 0 toward the server, 1 toward the client
  int64_t blackoutUntilNs_ = 0;
  RelayCounts counts_;
  // Touched by the relay's thread only.
  std::map<std::pair<uint32_t, uint16_t>, Flow> flows_;
  std::multimap<std::pair<int64_t, uint64_t>, Pending> pending_;
  uint64_t nextOrder_ = 0;
  std::mt19937_64 random_;
};

// Datagrams made by make() sent to a loopback port at a steady rate from a thread,
// cycling over source addresses 127.<first>.x.y, until stopped or destroyed.
class DatagramFlood {
 public:
  using Maker = std::function<std::vector<uint8_t>(std::mt19937_64&)>;
  DatagramFlood(uint16_t port, uint32_t perSecond, size_t addresses, Maker make, uint8_t first = 200,
                uint32_t seed = 7);
  ~DatagramFlood();
  DatagramFlood(const DatagramFlood&) = delete;
  DatagramFlood& operator=(const DatagramFlood&) = delete;
  void stop();
  uint64_t sent() const { return sent_.load(); }

 private:
  std::vector<int> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// Random bytes shaped as a transport hello: type 1, a random key and ciphertext, the
// counter 1 and the size of a real one, so only a key agreement could tell.
std::vector<uint8_t> madeUpHello(std::mt19937_64& random);

}  // namespace testsupport
