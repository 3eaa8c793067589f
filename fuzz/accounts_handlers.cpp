// The account service's endpoints as a client on the network reaches them, without a
// socket: the first byte picks the endpoint, the bytes up to the first line end are the
// Authorization header and the rest is the body. One service lives across inputs, with an
// account "Fuzzer" (password "correct horse"), open registration and a live session:
// "@T" in the input stands for that session's token and "@K" for a fresh game ticket, so
// the paths behind a valid token or ticket are reached too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "accounts/account_handlers.h"
#include "fuzz/fuzz_files.h"

namespace {

struct Service {
  accounts::ServiceSettings settings;
  accounts::AccountStore store;
  std::unique_ptr<accounts::AccountHandlers> handlers;
  int64_t account = 0;
  std::string token;

  Service() {
    settings.logEvents = false;
    settings.openRegistration = true;
    const std::string key(64, 'a');
    settings.serverKeyFile = fuzzfiles::writeInput("server.pub", reinterpret_cast<const uint8_t*>(key.data()), key.size());
    if (!store.open(fuzzfiles::privateDir() + "/accounts.db")) std::abort();
    store.setPasswordCost(accounts::PasswordCost::Minimum);
    if (store.addAccount("Fuzzer", "correct horse") != accounts::AddStatus::Added) std::abort();
    const accounts::LoginOutcome o = store.checkLogin("Fuzzer", "correct horse");
    if (o.status != accounts::LoginStatus::Ok) std::abort();
    account = o.accountId;
    token = store.createSession(account, int64_t(std::time(nullptr)), 1 << 30);
    handlers = std::make_unique<accounts::AccountHandlers>(settings, store);
  }
};

void substitute(std::string& s, const std::string& marker, const std::string& with) {
  for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at + with.size()))
    s.replace(at, marker.size(), with);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  substitute(rest, "@T", service.token);
  if (rest.find("@K") != std::string::npos)
    substitute(rest, "@K", service.store.createTicket(service.account, int64_t(std::time(nullptr)), 600));
  const size_t line = rest.find('\n');
  httplib::Request req;
  req.remote_addr = "127.0.0.1";
  if (line != std::string::npos) {
    req.headers.emplace("Authorization", rest.substr(0, line));
    req.body = rest.substr(line + 1);
  } else {
    req.body = rest;
  }
  httplib::Response res;
  const char* expected[] = {nullptr, nullptr};
  switch (data[0] % 4) {
    case 0:
      service.handlers->login(req, res);
      expected[0] = "token", expected[1] = "name";
      break;
    case 1:
      service.handlers->gameTicket(req, res);
      expected[0] = "ticket";
      break;
    case 2:
      service.handlers->redeemTicket(req, res);
      expected[0] = "username", expected[1] = "id";
      break;
    default:
      service.handlers->serverKey(req, res);
      expected[0] = "key";
      break;
  }
  // Every answer is a JSON object; a success carries its members, a refusal no secret.
  const nlohmann::json answer = nlohmann::json::parse(res.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) std::abort();
  if (res.status == 200) {
    for (const char* key : expected)
      if (key && !answer.contains(key)) std::abort();
  } else if (answer.contains("token") || answer.contains("ticket")) {
    std::abort();
  }
  if (res.body.find("correct horse") != std::string::npos) std::abort();
  return 0;
}
