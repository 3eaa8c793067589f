#pragma once
// The account service's endpoints as functions of a request and its answer, apart from the
// HTTP server that calls them: the server binds them to its routes, and they can be driven
// without a socket.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounts/account_store.h"
#include "accounts/login_limiter.h"
#include "accounts/service_settings.h"

namespace accounts {

// The request body as a JSON object; none when it is not one.
std::optional<nlohmann::json> objectBody(const httplib::Request& req);
// A string member of the object; none when it is missing or no string.
std::optional<std::string> stringMember(const nlohmann::json& j, const char* key);
// The token of an "Authorization: Bearer <token>" header; none without one.
std::optional<std::string> bearerToken(const httplib::Request& req);

class AccountHandlers {
 public:
  // Both must outlive the handlers.
  AccountHandlers(const ServiceSettings& settings, AccountStore& store);

  void login(const httplib::Request& req, httplib::Response& res);
  void gameTicket(const httplib::Request& req, httplib::Response& res);
  void serverKey(const httplib::Request& req, httplib::Response& res);
  void redeemTicket(const httplib::Request& req, httplib::Response& res);

 private:
  const ServiceSettings& settings_;
  AccountStore& store_;
  LoginLimiter limiter_;
  std::atomic<int64_t> lastPrune_{0};
  bool registration_;
};

}  // namespace accounts
