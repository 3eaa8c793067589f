/*
 * Answers the account service's HTTP requests in JSON. A login trades a name and password for a
 * session token, a ticket request trades that token for a ticket, and a redeem trades the ticket
 * for the account's name and id. What links these steps lives in the shared store, so the requests
 * may arrive on different connections; the server key request reads only a file. Login asks the
 * limiter before it checks the password and reports back to it once the password was right.
 */
#include "accounts/account_handlers.h"

#include <ctime>

#include "accounts/account_service.h"
#include "core/text_chars.h"

namespace accounts {
namespace {

using nlohmann::json;

int64_t unixNow() { return static_cast<int64_t>(std::time(nullptr)); }

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Strict dumping throws on a string that is not valid UTF-8; the replace handler puts U+FFFD in
  // its place, so an answer still goes out.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& text) {
  answer(res, status, json{{"error", text}});
}

}  // namespace

std::optional<json> objectBody(const httplib::Request& req) {
  // The false turns exceptions off: bad JSON comes back as a discarded value. An array or a bare
  // number parses but is refused too, since the callers look up members.
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> stringMember(const json& j, const char* key) {
  const auto it = j.find(key);
  // get<std::string>() throws on another type, so {"login": 5} has to end here as none.
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> bearerToken(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The match is case-sensitive and wants at least one character after the 7 of the prefix:
  // "Bearer abc" gives "abc", "Bearer " alone gives none.
  if (h.size() <= kPrefix.size() || h.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return h.substr(kPrefix.size());
}

// Registration is worked out once here, so a later change of the settings would not reach it,
// whereas settings_ is a reference and is read at each request.
AccountHandlers::AccountHandlers(const ServiceSettings& settings, AccountStore& store)
    : settings_(settings),
      store_(store),
      limiter_(settings.maxFailedLogins, settings.lockoutSeconds),
      registration_(openRegistrationOn(settings)) {}

void AccountHandlers::login(const httplib::Request& req, httplib::Response& res) {
  const auto body = objectBody(req);
  const auto login = body ? stringMember(*body, "login") : std::nullopt;
  const auto password = body ? stringMember(*body, "password") : std::nullopt;
  if (!login || !password) return answerError(res, 400, "Malformed request.");
  const int64_t now = unixNow();
  if (now - lastPrune_.exchange(now) >= 60) store_.prune(now);
  // The limiter gets the same folded key the store looks names up by, so "Anna" and "ANNA" share
  // one count.
  const std::string key = nameKey(*login);
  // The try is taken before the slow hash, so concurrent guesses count in full.
  if (const int64_t wait = limiter_.takeTry(key, req.remote_addr, now); wait > 0) {
    // No "error": the client shows its own text for this status.
    res.set_header("Retry-After", std::to_string(wait));
    return answer(res, 429, json{{"retry_after", wait}});
  }
  // With open registration, the first login of a new name computes three slow hashes: the check
  // against the dummy, the new account's own hash, and the check that follows.
  LoginOutcome outcome = store_.checkLogin(*login, *password);
  if (outcome.status == LoginStatus::NoSuchAccount && registration_) {
    const AddStatus added = store_.addAccount(*login, *password);
    // The player is told the rule their new name or password broke.
    if (added == AddStatus::BadName || added == AddStatus::BadPassword) return answerError(res, 400, addStatusText(added));
    if (added == AddStatus::Added) {
      if (settings_.logEvents) serviceLog("registered %s", login->c_str());
      // Checked again rather than assumed, since this fills in the account id and the registered
      // name used below.
      outcome = store_.checkLogin(*login, *password);
    } else if (added == AddStatus::NameTaken) {
      // The other request may have chosen a different password; then this check fails and the
      // answer is the usual 401.
      outcome = store_.checkLogin(*login, *password);  // registered at the same moment
    }
  }
  // Tested before the 401 below, so a database error is not reported to the player as a wrong
  // password.
  if (outcome.status == LoginStatus::Failed) return answerError(res, 500, addStatusText(AddStatus::Failed));
  if (outcome.status != LoginStatus::Ok) {
    if (settings_.logEvents)
      serviceLog("failed login for %s from %s", core::isCleanName(*login) ? login->c_str() : "(bad name)",
                 req.remote_addr.c_str());
    return answerError(res, 401, "Wrong name or password.");
  }
  // Takes both the time of the try and the present one, because the slow hash lies between them.
  limiter_.succeeded(key, req.remote_addr, now, unixNow());
  const std::string token = store_.createSession(outcome.accountId, now, settings_.sessionSeconds);
  if (token.empty()) return answerError(res, 500, addStatusText(AddStatus::Failed));
  if (settings_.logEvents) serviceLog("login %s", outcome.name.c_str());
  // The name goes back as it was registered: a login as "ANNA" to the account "Anna" answers
  // "Anna".
  answer(res, 200, json{{"token", token}, {"name", outcome.name}});
}

void AccountHandlers::gameTicket(const httplib::Request& req, httplib::Response& res) {
  const int64_t now = unixNow();
  const auto token = bearerToken(req);
  // A missing header, an unknown token and an expired one all end as none and get the same 401.
  const auto account = token ? store_.sessionAccount(*token, now) : std::nullopt;
  // No "error": the client tells the player the session has expired.
  if (!account) return answer(res, 401, json::object());
  // The session is not used up, so one token can fetch many tickets, each with its own, separately
  // set lifetime.
  const std::string ticket = store_.createTicket(*account, now, settings_.ticketSeconds);
  if (ticket.empty()) return answerError(res, 500, addStatusText(AddStatus::Failed));
  answer(res, 200, json{{"ticket", ticket}});
}

void AccountHandlers::serverKey(const httplib::Request&, httplib::Response& res) {
  // Read at every request: the game server writes it when it first starts.
  const auto key = readServerPublicKey(settings_.serverKeyFile);
  if (!key) return answerError(res, 503, "The game server has not published its key yet.");
  answer(res, 200, json{{"key", *key}});
}

void AccountHandlers::redeemTicket(const httplib::Request& req, httplib::Response& res) {
  const auto body = objectBody(req);
  const auto ticket = body ? stringMember(*body, "ticket") : std::nullopt;
  if (!ticket) return answerError(res, 400, "Malformed request.");
  // The store deletes the ticket as it looks it up, so asking again with the same one gets the
  // 403.
  const auto redeemed = store_.redeemTicket(*ticket, unixNow());
  if (!redeemed) return answerError(res, 403, "Unknown, used or expired ticket.");
  if (settings_.logEvents) serviceLog("ticket redeemed for %s", redeemed->name.c_str());
  answer(res, 200, json{{"username", redeemed->name}, {"id", redeemed->accountId}});
}

}  // namespace accounts
