#pragma once
// The local account service: the four endpoints the game client and the game server
// speak, over plain HTTP or HTTPS, on top of the account store.
//
//   POST /auth/login          {"login","password"} -> 200 {"token","name"};
//                             401 {"error"} wrong name or password; 429 (no "error",
//                             "Retry-After" header) after repeated failures; with open
//                             registration an unknown name is created at its first login
//   POST /auth/game-ticket    Bearer session token -> 200 {"ticket"}; 401 without
//                             "error" when the session is unknown or expired
//   GET  /auth/server-key     200 {"key"} from the game server's public key file;
//                             503 {"error"} while there is none
//   POST /auth/redeem-ticket  {"ticket"} -> 200 {"username","id"}; 403 {"error"} for an
//                             unknown, used or expired ticket
//
// Malformed requests answer 400 {"error"}. Log lines go to standard output with the
// prefix "accounts:"; passwords, tokens and tickets are never logged.

#include <memory>
#include <optional>
#include <string>

#include "accounts/service_log.h"
#include "accounts/service_settings.h"

namespace accounts {

// The game server's public key file: 64 hex digits, optionally followed by white
// space. Answered in lower case; none for a missing, malformed or all-zero key.
std::optional<std::string> readServerPublicKey(const std::string& path);

class AccountService {
 public:
  explicit AccountService(ServiceSettings settings);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Opens the database and binds the socket; false with a line on standard error.
  bool start();
  int port() const { return port_; }
  // Serves until stop() is called from another thread (or a signal's waiter).
  void run();
  void stop();
  AccountStore& store() { return store_; }

 private:
  struct Impl;
  ServiceSettings settings_;
  AccountStore store_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace accounts
