// The server host's costs: one service-loop step with 100 idle clients connected, the
// admissions per second that the two verify workers reach against the local account
// service, and the flood check of one packet. Everything on 127.0.0.1.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "accounts/account_service.h"
#include "net/account_client.h"
#include "net/enet_boundary.h"
#include "net/flood_limiter.h"
#include "net/login_handshake.h"
#include "net/moderation.h"
#include "net/server_config.h"
#include "net/server_host.h"
#include "net/verify_workers.h"
#include "tests/support/in_process_account_service.h"

namespace {

// The host in a temporary working directory, with the account service in this process.
class BenchHost {
 public:
  BenchHost() : dir_(enterTempDir(previous_)) {
    service_.emplace(dir_ + "/accounts.db");
    if (!service_->started()) std::abort();
    setenv("QUARVEL_AUTH", service_->base().c_str(), 1);
    session_ = net::accountLogin("bencher", "bench password").value;
    if (session_.empty()) std::abort();
    net::pollServerConfig(true);
    if (!net::loadModeration()) std::abort();
    if (!net::createServerHost({htonl(INADDR_LOOPBACK), 0})) std::abort();
    if (!net::decodeServerKey(net::serverHost().publicKeyHex, key_)) std::abort();
  }
  ~BenchHost() {
    net::shutdownServerHost();
    service_.reset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  const uint8_t* key() const { return key_; }
  const std::string& session() const { return session_; }

 private:
  static std::string enterTempDir(std::filesystem::path& previous) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-bench-host-XXXXXX").string();
    std::string dir = mkdtemp(pattern.data());
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    return dir;
  }
  std::filesystem::path previous_;
  std::string dir_;
  std::optional<accounttest::InProcessService> service_;  // stops after the host, before the directory goes
  std::string session_;
  uint8_t key_[32] = {};
};

struct Client {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false, replied = false, ok = false;
  Client(const uint8_t* key, uint16_t port) {
    // ENet admits four peers per address and every client here shares 127.0.0.1: the
    // benchmarks raise the host's limit.
    host = enet_host_create(nullptr, 1, 3, 0, 0);
    net::enet_host_enable_client_encryption(host, key);
    ENetAddress a{};
    a.host = htonl(INADDR_LOOPBACK);
    a.port = port;
    peer = net::hostConnect(host, a, 3, 0);
  }
  ~Client() {
    if (peer && connected) enet_peer_disconnect_now(peer, 0);
    net::hostDestroy(host);
  }
  void service() {
    ENetEvent e;
    while (net::hostService(host, &e, 0) > 0) {
      if (e.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        if (!replied) {
          replied = true;
          net::LoginReply r;
          ok = net::readLoginReply(e.packet, r);
        }
        enet_packet_destroy(e.packet);
      }
    }
  }
  void sendLogin(const std::string& ticket) {
    world::ByteWriter w;
    net::writeLoginRequest(w, net::kLoginRequestVersion, ticket);
    enet_peer_send(peer, 0, enet_packet_create(w.data(), w.size(), ENET_PACKET_FLAG_RELIABLE));
  }
};

template <class F>
void pump(std::vector<std::unique_ptr<Client>>& clients, net::HostLoop& loop, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) {
    net::hostLoopStep(loop);
    for (auto& c : clients) c->service();
    for (net::IncomingPacket& p : net::serverHost().inboundPackets) enet_packet_destroy(p.packet);
    net::serverHost().inboundPackets.clear();
  }
}

// The host opens at most two handshakes per service call and drops the rest, so a crowd
// that connects at once leaves ENet retrying on a doubling backoff until some give up.
// Connecting two at a time is what a client population looks like to the host.
std::vector<std::unique_ptr<Client>> connectClients(int count, const uint8_t* key, net::HostLoop& loop) {
  std::vector<std::unique_ptr<Client>> clients;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    size_t pending = 0, connected = 0;
    for (auto& c : clients) (c->connected ? connected : pending) += 1;
    if (connected == size_t(count)) break;
    for (int i = 0; i < 2 && pending < 2 && clients.size() < size_t(count); ++i, ++pending)
      clients.push_back(std::make_unique<Client>(key, net::serverHostPort()));
    net::hostLoopStep(loop);
    for (auto& c : clients) c->service();
  }
  return clients;
}

void BM_ServiceLoopIdleClients(benchmark::State& state) {
  BenchHost bench;
  net::serverHost().host->duplicatePeers = net::kServerPeers;
  const int count = int(state.range(0));
  // Tickets first: a login must follow its connect within the host's deadline.
  std::vector<std::string> tickets;
  for (int i = 0; i < count; ++i) {
    // One account each, so that no login displaces another.
    const std::string session = net::accountLogin("idle" + std::to_string(i), "bench password").value;
    tickets.push_back(net::requestGameTicket(session).value);
  }
  net::HostLoop loop;
  std::vector<std::unique_ptr<Client>> clients = connectClients(count, bench.key(), loop);
  std::vector<bool> sent(size_t(count), false);
  pump(clients, loop, [&] {
    // The host holds at most 16 tickets in verification and turns the next one away;
    // half of that keeps a verdict still on its way from counting against a new login.
    size_t inFlight = 0;
    for (size_t i = 0; i < clients.size(); ++i) inFlight += sent[i] && !clients[i]->replied;
    bool all = true;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (clients[i]->connected && !sent[i] && inFlight < size_t(net::kMaxPendingAuthJobs / 2)) {
        clients[i]->sendLogin(tickets[i]);
        sent[i] = true;
        ++inFlight;
      }
      all = all && clients[i]->replied;
    }
    return all;
  });
  size_t playing = 0;
  for (auto& [id, c] : net::serverHost().connections) playing += c.state == net::kConnectionPlaying;
  if (playing != size_t(count)) state.SkipWithError("not every client was admitted");
  for (auto _ : state) net::hostLoopStep(loop);
  state.counters["clients"] = double(count);
  state.counters["ns_per_client"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServiceLoopIdleClients)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_AdmissionsThroughVerifyWorkers(benchmark::State& state) {
  BenchHost bench;
  net::serverHost().host->duplicatePeers = net::kServerPeers;
  net::HostLoop loop;
  const int batch = 16;
  size_t admitted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> tickets;
    for (int i = 0; i < batch; ++i) tickets.push_back(net::requestGameTicket(bench.session()).value);
    std::vector<std::unique_ptr<Client>> clients = connectClients(batch, bench.key(), loop);
    if (clients.size() != size_t(batch) || !clients.back()->connected) {
      state.SkipWithError("a client did not connect");
      break;
    }
    state.ResumeTiming();
    for (int i = 0; i < batch; ++i) clients[size_t(i)]->sendLogin(tickets[size_t(i)]);
    pump(clients, loop, [&] {
      for (auto& c : clients)
        if (!c->replied) return false;
      return true;
    });
    state.PauseTiming();
    for (auto& c : clients) admitted += c->ok;
    clients.clear();
    pump(clients, loop, [] { return net::serverHost().connections.empty(); });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  state.counters["admitted"] = double(admitted);
}
// A closed connection's transport session stays in the host's table for a minute, so a
// run is kept to 24 batches: 384 sessions of the 520 the table holds.
BENCHMARK(BM_AdmissionsThroughVerifyWorkers)->Iterations(24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodCheck(benchmark::State& state) {
  net::FloodState s = net::newFloodState();
  uint64_t now = 1;
  for (auto _ : state) {
    now += 5;  // exactly the allowed rate: every packet accepted
    benchmark::DoNotOptimize(net::floodCheck(s, now, "bencher"));
  }
}
BENCHMARK(BM_FloodCheck);

}  // namespace
