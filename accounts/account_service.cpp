/*
 * Puts the account service together: it opens the store, builds the HTTP or HTTPS server, binds
 * the routes to the handlers and reads the game server's key file. The order of calls is start(),
 * then run(), which blocks, then stop() from another thread. The handlers hold references to the
 * service's settings and store, so the order in which members are declared decides whether those
 * stay valid during construction and teardown.
 */
#include "accounts/account_service.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "accounts/account_handlers.h"
#include "accounts/gated_server.h"

namespace accounts {
std::optional<std::string> readServerPublicKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char buf[256];
  // A file shorter than the buffer sets the stream's fail bit, so the length is taken from
  // gcount() and the stream state is not tested again. Only the first 256 bytes are looked at.
  in.read(buf, sizeof buf);
  std::string text(buf, static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  if (text.size() != 64) return std::nullopt;
  bool allZero = true;
  for (char& c : text) {
    // Folded before the digit test, so the test and the returned text deal in lower case alone.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    if (c != '0') allZero = false;
  }
  if (allZero) return std::nullopt;
  return text;
}

struct AccountService::Impl {
  AccountHandlers handlers;
  // Last, so it is gone (its workers joined) before what its handlers use.
  std::unique_ptr<GatedServer> server;
  Impl(const ServiceSettings& s, AccountStore& store) : handlers(s, store) {}
};

// Impl must get the member settings_, not the parameter, which has been moved from. settings_ and
// store_ are declared before impl_, so they exist when it is built and outlive it on destruction.
AccountService::AccountService(ServiceSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>(settings_, store_)) {}

// The server is null when start() was not called or failed before creating it.
AccountService::~AccountService() {
  stop();
  if (impl_->server) impl_->server->shutdown();
}

bool AccountService::start() {
  // Checked before anything is opened, so a half-filled TLS setup does not leave a new database
  // file behind.
  if (usesTls(settings_) && (settings_.tlsCert.empty() || settings_.tlsKey.empty())) {
    std::fprintf(stderr, "accounts: HTTPS needs both tls_cert and tls_key\n");
    return false;
  }
  if (!store_.open(settings_.database)) return false;
  store_.setPasswordCost(settings_.passwordCost);

  ConnectionLimits limits;
  limits.perAddress = settings_.connectionsPerAddress;
  limits.requestSeconds = settings_.requestSeconds;
  limits.keepAliveSeconds = settings_.keepAliveSeconds;
  // The server is made here rather than in the constructor because its limits come from the
  // settings. On a later failure it stays in place, and the destructor takes it down.
  impl_->server = std::make_unique<GatedServer>(limits);
  if (usesTls(settings_) && !impl_->server->useTls(settings_.tlsCert, settings_.tlsKey)) {
    std::fprintf(stderr, "accounts: cannot use the certificate %s with the key %s\n", settings_.tlsCert.c_str(),
                 settings_.tlsKey.c_str());
    return false;
  }
  GatedServer& svr = *impl_->server;
  // 65,536 bytes, ample for the small JSON bodies these routes read; a password has at most 1024
  // bytes.
  svr.set_payload_max_length(64 * 1024);
  // Answers go out as two writes (head, body): without this, Nagle holds the body
  // until the client's delayed acknowledgement, some 40 ms per request.
  svr.set_tcp_nodelay(true);
  const bool registration = openRegistrationOn(settings_);
  // Each lambda's capture refers to the handlers object inside Impl, not to this local name, so
  // the routes stay valid after start() returns.
  AccountHandlers& h = impl_->handlers;
  svr.Post("/auth/login", [&h](const httplib::Request& req, httplib::Response& res) { h.login(req, res); });
  svr.Post("/auth/game-ticket", [&h](const httplib::Request& req, httplib::Response& res) { h.gameTicket(req, res); });
  svr.Get("/auth/server-key", [&h](const httplib::Request& req, httplib::Response& res) { h.serverKey(req, res); });
  svr.Post("/auth/redeem-ticket",
           [&h](const httplib::Request& req, httplib::Response& res) { h.redeemTicket(req, res); });

  if (settings_.port == 0) {
    port_ = svr.bind_to_any_port(settings_.bind.c_str());
    // A failed bind gives a negative number; it is folded to 0, the one value that means "not
    // bound" below.
    if (port_ <= 0) port_ = 0;
  } else if (svr.bind_to_port(settings_.bind.c_str(), settings_.port)) {
    port_ = settings_.port;
  }
  if (port_ == 0) {
    std::fprintf(stderr, "accounts: cannot listen on %s port %d\n", settings_.bind.c_str(), settings_.port);
    return false;
  }
  svr.widenBacklog(limits.total);
  // A colon in the bind address marks an IPv6 literal, which needs brackets in a URL to set it
  // apart from the port.
  const bool v6 = settings_.bind.find(':') != std::string::npos;
  serviceLog("listening on %s://%s%s%s:%d (open registration %s, %u workers, %d connections per address)",
             usesTls(settings_) ? "https" : "http", v6 ? "[" : "", settings_.bind.c_str(), v6 ? "]" : "", port_,
             registration ? "on" : "off", svr.workerCount(), limits.perAddress);
  return true;
}

// Blocks until the server stops; without a successful start() before it there is nothing to serve.
void AccountService::run() {
  if (impl_->server) impl_->server->listen_after_bind();
}

void AccountService::stop() {
  if (impl_->server) impl_->server->stop();
}

}  // namespace accounts
