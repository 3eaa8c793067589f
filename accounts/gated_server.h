#pragma once
// The account service's HTTP server: httplib's routing behind a front door that an idle
// or slow client cannot hold. One thread waits on every open connection (epoll) and
// gathers each request whole, head and body, before a worker sees it, so a worker
// never waits on a client: idle and trickling connections cost a socket and a buffer,
// and are closed when their time is up. Each address may hold only so many
// connections; TLS is spoken here too, so HTTPS gets the same guard.

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace accounts {

// The longest request head the gate waits for; longer ones go to httplib, which
// refuses them.
inline constexpr size_t kMaxHead = 16 * 1024;

// True when the bytes a client sent hold a request a worker can answer without waiting
// on the client: the whole head and the body its Content-Length names, or a head whose
// body is refused unread (larger than maxBody, or a bad length), or must first be asked
// for (Expect: 100-continue), or a chunked body up to its last chunk.
bool requestIsWhole(std::string_view buffered, size_t maxBody);

struct ConnectionLimits {
  int perAddress = 16;            // open connections from one address
  int total = 1024;               // open connections overall
  int requestSeconds = 5;         // to send one whole request, and to finish TLS
  int writeSeconds = 5;           // to take one answer
  int keepAliveSeconds = 5;       // idle between two requests on one connection
  int requestsPerConnection = 100;
  unsigned workers = 0;           // 0: one per hardware thread, 4 to 32
};

class GatedServer : public httplib::Server {
 public:
  explicit GatedServer(const ConnectionLimits& limits);
  ~GatedServer() override;
  GatedServer(const GatedServer&) = delete;
  GatedServer& operator=(const GatedServer&) = delete;

  // Speak TLS with this PEM certificate chain and key; false when they cannot be used.
  bool useTls(const std::string& certFile, const std::string& keyFile);
  unsigned workerCount() const;
  // After binding: room for this many connections not yet accepted (httplib keeps 5,
  // which a burst of connections fills, leaving the rest to retry a second later).
  void widenBacklog(int connections);
  // Closes every connection and joins the threads; called by the destructor. Handlers
  // may reach what they captured until this returns.
  void shutdown();

 private:
  bool process_and_close_socket(socket_t sock) override;
  struct Gate;
  std::unique_ptr<Gate> gate_;
};

}  // namespace accounts
