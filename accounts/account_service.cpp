#include "accounts/account_service.h"

#include <httplib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "accounts/gated_server.h"
#include "accounts/login_limiter.h"
#include "core/text_chars.h"

namespace accounts {
namespace {

using nlohmann::json;

int64_t unixNow() { return static_cast<int64_t>(std::time(nullptr)); }

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& text) {
  answer(res, status, json{{"error", text}});
}

// The string members of a JSON object body; none when the body is not one.
std::optional<json> objectBody(const httplib::Request& req) {
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> stringMember(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> bearerToken(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (h.size() <= kPrefix.size() || h.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return h.substr(kPrefix.size());
}

}  // namespace

std::optional<std::string> readServerPublicKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char buf[256];
  in.read(buf, sizeof buf);
  std::string text(buf, static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  if (text.size() != 64) return std::nullopt;
  bool allZero = true;
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    if (c != '0') allZero = false;
  }
  if (allZero) return std::nullopt;
  return text;
}

struct AccountService::Impl {
  LoginLimiter limiter;
  std::atomic<int64_t> lastPrune{0};
  // Last, so it is gone (its workers joined) before what its handlers use.
  std::unique_ptr<GatedServer> server;
  explicit Impl(const ServiceSettings& s) : limiter(s.maxFailedLogins, s.lockoutSeconds) {}
};

AccountService::AccountService(ServiceSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>(settings_)) {}

AccountService::~AccountService() {
  stop();
  if (impl_->server) impl_->server->shutdown();
}

bool AccountService::start() {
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
  impl_->server = std::make_unique<GatedServer>(limits);
  if (usesTls(settings_) && !impl_->server->useTls(settings_.tlsCert, settings_.tlsKey)) {
    std::fprintf(stderr, "accounts: cannot use the certificate %s with the key %s\n", settings_.tlsCert.c_str(),
                 settings_.tlsKey.c_str());
    return false;
  }
  GatedServer& svr = *impl_->server;
  svr.set_payload_max_length(64 * 1024);
  const bool registration = openRegistrationOn(settings_);

  svr.Post("/auth/login", [this, registration](const httplib::Request& req, httplib::Response& res) {
    const auto body = objectBody(req);
    const auto login = body ? stringMember(*body, "login") : std::nullopt;
    const auto password = body ? stringMember(*body, "password") : std::nullopt;
    if (!login || !password) return answerError(res, 400, "Malformed request.");
    const int64_t now = unixNow();
    if (now - impl_->lastPrune.exchange(now) >= 60) store_.prune(now);
    const std::string key = nameKey(*login);
    // The try is taken before the slow hash, so concurrent guesses count in full.
    if (const int64_t wait = impl_->limiter.takeTry(key, req.remote_addr, now); wait > 0) {
      // No "error": the client shows its own text for this status.
      res.set_header("Retry-After", std::to_string(wait));
      return answer(res, 429, json{{"retry_after", wait}});
    }
    LoginOutcome outcome = store_.checkLogin(*login, *password);
    if (outcome.status == LoginStatus::NoSuchAccount && registration) {
      const AddStatus added = store_.addAccount(*login, *password);
      // The player is told the rule their new name or password broke.
      if (added == AddStatus::BadName || added == AddStatus::BadPassword)
        return answerError(res, 400, addStatusText(added));
      if (added == AddStatus::Added) {
        if (settings_.logEvents) serviceLog("registered %s", login->c_str());
        outcome = store_.checkLogin(*login, *password);
      } else if (added == AddStatus::NameTaken) {
        outcome = store_.checkLogin(*login, *password);  // registered at the same moment
      }
    }
    if (outcome.status == LoginStatus::Failed) return answerError(res, 500, addStatusText(AddStatus::Failed));
    if (outcome.status != LoginStatus::Ok) {
      if (settings_.logEvents)
        serviceLog("failed login for %s from %s", core::isCleanName(*login) ? login->c_str() : "(bad name)",
                   req.remote_addr.c_str());
      return answerError(res, 401, "Wrong name or password.");
    }
    impl_->limiter.succeeded(key, req.remote_addr, now, unixNow());
    const std::string token = store_.createSession(outcome.accountId, now, settings_.sessionSeconds);
    if (token.empty()) return answerError(res, 500, addStatusText(AddStatus::Failed));
    if (settings_.logEvents) serviceLog("login %s", outcome.name.c_str());
    answer(res, 200, json{{"token", token}, {"name", outcome.name}});
  });

  svr.Post("/auth/game-ticket", [this](const httplib::Request& req, httplib::Response& res) {
    const int64_t now = unixNow();
    const auto token = bearerToken(req);
    const auto account = token ? store_.sessionAccount(*token, now) : std::nullopt;
    // No "error": the client tells the player the session has expired.
    if (!account) return answer(res, 401, json::object());
    const std::string ticket = store_.createTicket(*account, now, settings_.ticketSeconds);
    if (ticket.empty()) return answerError(res, 500, addStatusText(AddStatus::Failed));
    answer(res, 200, json{{"ticket", ticket}});
  });

  svr.Get("/auth/server-key", [this](const httplib::Request&, httplib::Response& res) {
    // Read at every request: the game server writes it when it first starts.
    const auto key = readServerPublicKey(settings_.serverKeyFile);
    if (!key) return answerError(res, 503, "The game server has not published its key yet.");
    answer(res, 200, json{{"key", *key}});
  });

  svr.Post("/auth/redeem-ticket", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = objectBody(req);
    const auto ticket = body ? stringMember(*body, "ticket") : std::nullopt;
    if (!ticket) return answerError(res, 400, "Malformed request.");
    const auto redeemed = store_.redeemTicket(*ticket, unixNow());
    if (!redeemed) return answerError(res, 403, "Unknown, used or expired ticket.");
    if (settings_.logEvents) serviceLog("ticket redeemed for %s", redeemed->name.c_str());
    answer(res, 200, json{{"username", redeemed->name}, {"id", redeemed->accountId}});
  });

  if (settings_.port == 0) {
    port_ = svr.bind_to_any_port(settings_.bind.c_str());
    if (port_ <= 0) port_ = 0;
  } else if (svr.bind_to_port(settings_.bind.c_str(), settings_.port)) {
    port_ = settings_.port;
  }
  if (port_ == 0) {
    std::fprintf(stderr, "accounts: cannot listen on %s port %d\n", settings_.bind.c_str(), settings_.port);
    return false;
  }
  svr.widenBacklog(limits.total);
  const bool v6 = settings_.bind.find(':') != std::string::npos;
  serviceLog("listening on %s://%s%s%s:%d (open registration %s, %u workers, %d connections per address)",
             usesTls(settings_) ? "https" : "http", v6 ? "[" : "", settings_.bind.c_str(), v6 ? "]" : "", port_,
             registration ? "on" : "off", svr.workerCount(), limits.perAddress);
  return true;
}

void AccountService::run() {
  if (impl_->server) impl_->server->listen_after_bind();
}

void AccountService::stop() {
  if (impl_->server) impl_->server->stop();
}

}  // namespace accounts
