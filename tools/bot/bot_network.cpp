#include "tools/bot/bot_network.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/clock.h"

namespace bot {

namespace {
struct ServiceThread;
}

struct ServedConnection {
  net::NetClient* client = nullptr;
  ServiceThread* thread = nullptr;
  uint64_t key = 0;
  std::atomic<uint8_t> queued{0};
  // The serving thread's own: when ENet next has work, whether the socket was readable,
  // and whether the connection ended (a disconnect request honoured).
  int64_t dueNs = INT64_MAX;
  bool readable = false;
  bool ended = false;
};

namespace {

constexpr size_t kMaxThreads = 4;
// A further thread starts only once every thread serves this many.
constexpr size_t kConnectionsPerThread = 50;
constexpr uint64_t kWakeKey = 0;
constexpr int kEventsPerWait = 256;

void writeWake(int fd) {
  const uint64_t one = 1;
  // Fails only on a closed descriptor: the counter cannot fill at one write per wake.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

struct ServiceThread {
  ServiceThread() {
    epoll = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll < 0 || wake < 0) {
      std::fputs("quarvel-bot: no epoll or eventfd for the network threads\n", stderr);
      std::abort();
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeKey;
    epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &e);
    thread = std::thread([this] { run(); });
  }
  ~ServiceThread() {
    stop.store(true);
    writeWake(wake);
    thread.join();
    close(wake);
    close(epoll);
  }

  void wakeUp() {
    if (!wakePending.exchange(1)) writeWake(wake);
  }

  void add(std::unique_ptr<ServedConnection> s) {
    std::lock_guard lock(mutex);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = s->key;
    epoll_ctl(epoll, EPOLL_CTL_ADD, s->client->host->socket, &e);
    connections[s->key] = std::move(s);
  }

  void remove(ServedConnection* s) {
    std::lock_guard lock(mutex);
    if (!s->ended) epoll_ctl(epoll, EPOLL_CTL_DEL, s->client->host->socket, nullptr);
    connections.erase(s->key);
  }

  void run();

  int epoll = -1, wake = -1;
  // The connections; held through every pass, so that a connection is never removed
  // while it is being serviced.
  std::mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<ServedConnection>> connections;
  std::atomic<uint8_t> wakePending{0};
  std::atomic<bool> stop{false};
  size_t count = 0;  // under the service's mutex, for choosing a thread
  std::thread thread;
};

void ServiceThread::run() {
  std::vector<epoll_event> events(kEventsPerWait);
  int timeoutMs = -1;
  for (;;) {
    const int n = epoll_wait(epoll, events.data(), kEventsPerWait, timeoutMs);
    if (stop.load()) return;
    std::lock_guard lock(mutex);
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[size_t(i)].data.u64;
      if (key == kWakeKey) {
        uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t got = read(wake, &wakes, sizeof wakes);
        // Cleared before the queued flags are read: a nudge after that read wakes again.
        wakePending.store(0);
        continue;
      }
      auto it = connections.find(key);
      if (it != connections.end()) it->second->readable = true;
    }
    int64_t now = core::steadyNowNs();
    int64_t next = INT64_MAX;
    for (auto& [key, s] : connections) {
      if (s->ended) continue;
      const bool queued = s->queued.exchange(0) != 0;
      if (queued || s->readable || s->dueNs <= now) {
        s->readable = false;
        const int in = net::serviceNetClient(*s->client);
        now = core::steadyNowNs();
        if (in == net::kNetServiceEnded) {
          s->ended = true;
          epoll_ctl(epoll, EPOLL_CTL_DEL, s->client->host->socket, nullptr);
          continue;
        }
        // Events left over: again in this wake's next pass; else at least a millisecond
        // on, as ENet's clock counts whole ones.
        s->dueNs = in == 0 ? now : now + int64_t(in) * 1000000;
      }
      next = std::min(next, s->dueNs);
    }
    timeoutMs = next == INT64_MAX ? -1 : int(std::clamp<int64_t>((next - now + 999999) / 1000000, 0, INT_MAX));
  }
}

struct Service {
  ~Service() { threads.clear(); }
  std::mutex mutex;
  std::vector<std::unique_ptr<ServiceThread>> threads;
  uint64_t nextKey = kWakeKey + 1;
  size_t served = 0;
};

Service& service() {
  static Service s;
  return s;
}

}  // namespace

ServedConnection* serveConnection(net::NetClient& c) {
  Service& sv = service();
  auto s = std::make_unique<ServedConnection>();
  s->client = &c;
  ServiceThread* chosen = nullptr;
  {
    std::lock_guard lock(sv.mutex);
    for (auto& t : sv.threads)
      if (!chosen || t->count < chosen->count) chosen = t.get();
    if (!chosen || (chosen->count >= kConnectionsPerThread && sv.threads.size() < kMaxThreads)) {
      sv.threads.push_back(std::make_unique<ServiceThread>());
      chosen = sv.threads.back().get();
    }
    ++chosen->count;
    ++sv.served;
    s->key = sv.nextKey++;
  }
  s->thread = chosen;
  ServedConnection* raw = s.get();
  chosen->add(std::move(s));
  return raw;
}

void nudge(ServedConnection* s) {
  if (s && !s->queued.exchange(1)) s->thread->wakeUp();
}

void stopServing(ServedConnection* s) {
  if (!s) return;
  Service& sv = service();
  ServiceThread* t = s->thread;
  {
    std::lock_guard lock(sv.mutex);
    --t->count;
    --sv.served;
  }
  t->remove(s);
}

size_t servingThreads() {
  Service& sv = service();
  std::lock_guard lock(sv.mutex);
  return sv.threads.size();
}

size_t servedConnections() {
  Service& sv = service();
  std::lock_guard lock(sv.mutex);
  return sv.served;
}

}  // namespace bot
