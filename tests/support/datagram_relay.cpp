/*
 * Relays loopback UDP datagrams between clients and a server with faults mixed in, and separately
 * floods a port from many source addresses. One relay thread polls the sockets: a received
 * datagram goes through pass, which rolls the faults and queues the results by due time, and
 * sendDue sends those that have come due. Faults, blackout end and counts are shared with the test
 * under the mutex, while flows, queue and random generator stay with the relay thread.
 */
#include "tests/support/datagram_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

constexpr size_t kHistory = 64;
constexpr size_t kLargest = 65536;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

sockaddr_in loopback(uint32_t hostOrder, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(hostOrder);
  a.sin_port = htons(port);
  return a;
}

// A non-blocking UDP socket bound to the address (port 0: any), or -1.
int boundSocket(const sockaddr_in& at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Room for bursts that arrive between two poll rounds, so that loss comes from the chosen
  // faults; the kernel may grant less.
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A chance of 0 draws nothing from the generator, so switching a fault on shifts the random
// sequence of the others.
bool chance(std::mt19937_64& random, double p) {
  return p > 0 && std::uniform_real_distribution<double>(0, 1)(random) < p;
}

}  // namespace

DatagramRelay::DatagramRelay(uint16_t serverPort, uint32_t seed) : random_(seed) {
  server_ = loopback(INADDR_LOOPBACK, serverPort);
  listen_ = boundSocket(loopback(INADDR_LOOPBACK, 0));
  // Without a listening socket no thread starts and started() stays false.
  if (listen_ < 0) return;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  // Started last, because run reads the server address and the listening socket without a lock.
  thread_ = std::thread([this] { run(); });
}

DatagramRelay::~DatagramRelay() {
  // The thread must be joined before the closes, since it polls these sockets and adds to flows_.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& [key, flow] : flows_) ::close(flow.upstream);
  if (listen_ >= 0) ::close(listen_);
}

void DatagramRelay::setFaults(const LinkFaults& toServer, const LinkFaults& toClient) {
  std::lock_guard lock(mutex_);
  faults_[0] = toServer;
  faults_[1] = toClient;
}

void DatagramRelay::blackout(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  // A later call replaces the earlier end, even with a nearer one.
  blackoutUntilNs_ = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
}

bool DatagramRelay::blackedOut() const {
  std::lock_guard lock(mutex_);
  return nowNs() < blackoutUntilNs_;
}

RelayCounts DatagramRelay::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

DatagramRelay::Flow* DatagramRelay::flowFor(const sockaddr_in& client) {
  const auto key = std::make_pair(uint32_t(client.sin_addr.s_addr), uint16_t(client.sin_port));
  auto it = flows_.find(key);
  if (it != flows_.end()) return &it->second;
  Flow flow;
  flow.client = client;
  // Same address as the client but a port the kernel picks, so the server can tell clients apart
  // by address.
  sockaddr_in own = client;
  own.sin_port = 0;
  flow.upstream = boundSocket(own);
  // No flow is stored on failure, so the client's next datagram tries again.
  if (flow.upstream < 0) return nullptr;
  // Map nodes don't move on insertion, so the Flow pointers run has gathered for this round stay
  // valid.
  return &flows_.emplace(key, std::move(flow)).first->second;
}

void DatagramRelay::schedule(int fd, const sockaddr_in& to, std::vector<uint8_t> bytes, int64_t dueNs) {
  Pending p;
  p.dueNs = dueNs;
  // Breaks ties between equal due times, so that those datagrams leave in the order they were
  // scheduled.
  p.order = nextOrder_++;
  p.fd = fd;
  p.to = to;
  p.bytes = std::move(bytes);
  pending_.emplace(std::make_pair(dueNs, p.order), std::move(p));
}

void DatagramRelay::pass(Flow& flow, int direction, std::vector<uint8_t> bytes, int64_t now) {
  std::unique_lock lock(mutex_);
  const LinkFaults f = faults_[direction];
  // Discarded before it reaches the history, so a blacked-out datagram can't be replayed later.
  if (now < blackoutUntilNs_) {
    ++counts_.blackedOut;
    return;
  }
  // Replies leave through the listening socket, so the client sees them come from the port it sent
  // to.
  const int fd = direction == 0 ? flow.upstream : listen_;
  const sockaddr_in to = direction == 0 ? server_ : flow.client;
  auto& history = flow.history[direction];
  std::vector<std::vector<uint8_t>> extra;
  // Chosen before the current datagram joins the history, so a replay repeats an earlier arrival.
  if (chance(random_, f.replay) && !history.empty()) {
    extra.push_back(history[std::uniform_int_distribution<size_t>(0, history.size() - 1)(random_)]);
    ++counts_.replayed;
  }
  if (chance(random_, f.inject)) {
    std::vector<uint8_t> junk(std::uniform_int_distribution<size_t>(1, 1400)(random_));
    for (uint8_t& b : junk) b = uint8_t(random_());
    extra.push_back(std::move(junk));
    ++counts_.injected;
  }
  // Kept as received, before drop or damage; even a dropped datagram can be replayed later.
  history.push_back(bytes);
  if (history.size() > kHistory) history.erase(history.begin());
  if (chance(random_, f.drop)) {
    ++counts_.dropped;
    // Empty marks the drop for the scheduling below; replayed and injected extras still go out.
    bytes.clear();
  } else {
    if (chance(random_, f.corrupt)) {
      const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random_);
      bytes[at] ^= uint8_t(1u << (random_() % 8));
      ++counts_.corrupted;
    }
    if (chance(random_, f.truncate) && bytes.size() > 1) {
      // For 100 bytes the new length is 1 to 99, so at least one byte goes and one stays.
      bytes.resize(std::uniform_int_distribution<size_t>(1, bytes.size() - 1)(random_));
      ++counts_.truncated;
    }
  }
  int64_t delay = int64_t(f.delayMs) * 1'000'000;
  if (f.jitterMs) delay += int64_t(std::uniform_int_distribution<uint32_t>(0, f.jitterMs)(random_)) * 1'000'000;
  if (!bytes.empty()) {
    // Only the original is held back. With a 20 ms delay and 12 ms of holding, a duplicate leaves
    // at 20 ms and the original at 32 ms.
    int64_t held = delay;
    if (chance(random_, f.reorder)) {
      held += int64_t(std::uniform_int_distribution<int>(5, 30)(random_)) * 1'000'000;
      ++counts_.reordered;
    }
    ++counts_.forwarded;
    if (chance(random_, f.duplicate)) {
      ++counts_.duplicated;
      schedule(fd, to, bytes, now + delay);
    }
    schedule(fd, to, std::move(bytes), now + held);
  }
  for (auto& e : extra) schedule(fd, to, std::move(e), now + delay);
}

void DatagramRelay::sendDue(int64_t now) {
  while (!pending_.empty() && pending_.begin()->first.first <= now) {
    Pending& p = pending_.begin()->second;
    ::sendto(p.fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
    pending_.erase(pending_.begin());
  }
}

void DatagramRelay::run() {
  std::vector<uint8_t> buffer(kLargest);
  std::vector<pollfd> polls;
  std::vector<Flow*> owners;
  while (!stop_.load()) {
    // Rebuilt each round because flows may have been added; owners runs parallel to polls, with
    // the listener at index 0.
    polls.assign(1, pollfd{listen_, POLLIN, 0});
    owners.assign(1, nullptr);
    for (auto& [key, flow] : flows_) {
      polls.push_back({flow.upstream, POLLIN, 0});
      owners.push_back(&flow);
    }
    int timeoutMs = 5;
    if (!pending_.empty()) {
      const int64_t wait = pending_.begin()->first.first - nowNs();
      // Whole milliseconds, rounded down: 3.7 ms waits 3, and an overdue datagram gives 0. The cap
      // of 5 also bounds how long a stop request goes unseen in poll.
      timeoutMs = int(std::clamp<int64_t>(wait / 1'000'000, 0, 5));
    }
    ::poll(polls.data(), polls.size(), timeoutMs);
    const int64_t now = nowNs();
    for (size_t i = 0; i < polls.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      // A bounded number per socket and round, so one busy socket cannot starve others.
      for (int n = 0; n < 256; ++n) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(polls[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // The sockets don't block, so a negative result normally means this one is drained.
        if (got < 0) break;
        if (i == 0) {
          Flow* flow = flowFor(from);
          if (flow) pass(*flow, 0, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), now);
        } else {
          pass(*owners[i], 1, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), now);
        }
      }
    }
    // Reads the clock again, so undelayed datagrams received in this round leave in it too.
    sendDue(nowNs());
  }
}

DatagramFlood::DatagramFlood(uint16_t port, uint32_t perSecond, size_t addresses, Maker make, uint8_t first,
                             uint32_t seed) {
  for (size_t i = 0; i < addresses; ++i) {
    const uint32_t host = (127u << 24) | (uint32_t(first) << 16) | uint32_t((i / 250) << 8) | uint32_t(1 + i % 250);
    const int fd = boundSocket(loopback(host, 0));
    if (fd >= 0) sockets_.push_back(fd);
  }
  thread_ = std::thread([this, port, perSecond, make = std::move(make), seed] {
    std::mt19937_64 random(seed);
    const sockaddr_in to = loopback(INADDR_LOOPBACK, port);
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;
    while (!stop_.load() && !sockets_.empty()) {
      // Catch up to the rate in small batches, then sleep a millisecond.
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Total owed since the start, not per round, so late wakeups are made up: 2000 per second
      // after 0.5 s gives 1000.
      const uint64_t due = uint64_t(elapsed * perSecond);
      while (sent_.load() < due && !stop_.load()) {
        const std::vector<uint8_t> bytes = make(random);
        ::sendto(sockets_[next], bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        next = (next + 1) % sockets_.size();
        sent_.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

DatagramFlood::~DatagramFlood() {
  stop();
  for (int fd : sockets_) ::close(fd);
}

void DatagramFlood::stop() {
  // Can be called again, as the destructor does; a joined thread is no longer joinable.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<uint8_t> madeUpHello(std::mt19937_64& random) {
  // Header 41 (type, key, counter), ENet's connect datagram of 52 bytes, tag 16.
  std::vector<uint8_t> d(41 + 52 + 16);
  for (uint8_t& b : d) b = uint8_t(random());
  d[0] = 1;
  // The counter fills bytes 33 to 40, low byte first, so zeros after a leading 1 make it 1.
  std::memset(d.data() + 33, 0, 8);
  d[33] = 1;
  return d;
}

}  // namespace testsupport
