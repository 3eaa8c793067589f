#include "accounts/service_settings.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace accounts {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  // The carriage return is stripped at the end only, which lets files with CRLF line ends parse
  // the same.
  return s;
}

// Succeeds only when the whole text is one number within lo..hi; otherwise out keeps its value.
bool parseInt(std::string_view v, int64_t lo, int64_t hi, int64_t& out) {
  int64_t x = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
  // from_chars stops at the first character that is no digit, so "60s" parses as 60 but fails the
  // end test. Empty and overflowing text fail through ec.
  if (ec != std::errc() || end != v.data() + v.size() || x < lo || x > hi) return false;
  out = x;
  return true;
}

}  // namespace

// Keys and limits are repeated here by hand, so a change in applySetting needs the same change in
// this text.
const char* const kSettingsHelp =
    "  bind = 127.0.0.1            address to listen on\n"
    "  port = 8787                 TCP port; 0 picks a free one\n"
    "  database = accounts.db      SQLite file of accounts, sessions and tickets\n"
    "  tls_cert = FILE             PEM certificate chain; with tls_key: HTTPS\n"
    "  tls_key = FILE              PEM private key\n"
    "  open_registration = auto    on | off | auto (on only when bound to loopback):\n"
    "                              the first login of an unknown name creates it\n"
    "  server_key_file = server.pub  the game server's public transport key,\n"
    "                              64 hex digits, written by the game server\n"
    "  session_seconds = 2592000   lifetime of a sign-in (30 days)\n"
    "  ticket_seconds = 60         lifetime of a one-use game ticket\n"
    "  max_failed_logins = 5       failures of one name from one address (4 times as\n"
    "                              many from one address over all names) ...\n"
    "  lockout_seconds = 300       ... within this window make that address wait\n"
    "                              (429); past that many failures of a name from all\n"
    "                              addresses, an address that failed on it waits 1 s,\n"
    "                              doubling per failure up to 60 s\n"
    "  connections_per_address = 16  open connections one address may hold; more\n"
    "                              are closed at once (raise it for a big NAT)\n"
    "  request_seconds = 5         time to send one whole request (and to finish\n"
    "                              TLS); slower clients are closed\n"
    "  keep_alive_seconds = 5      an idle connection is closed after this\n"
    "  password_cost = interactive interactive | moderate | minimum (tests only)\n"
    "  log_events = on             a line per login, registration and redeem\n";

// Stores one checked value. A refused value leaves s as it was, and a key given twice keeps the
// later value.
bool applySetting(ServiceSettings& s, std::string_view key, std::string_view value, std::string& error) {
  int64_t n = 0;
  // Returns false so that a branch can set the error and leave in one statement.
  auto bad = [&](const char* what) {
    error = std::string(key) + ": " + what + " (got \"" + std::string(value) + "\")";
    return false;
  };
  if (key == "bind") {
    if (value.empty()) return bad("an address is needed");
    s.bind = value;
  } else if (key == "port") {
    if (!parseInt(value, 0, 65535, n)) return bad("a port 0..65535 is needed");
    // The range was checked first, so narrowing to int loses nothing.
    s.port = static_cast<int>(n);
  } else if (key == "database") {
    if (value.empty()) return bad("a file name is needed");
    s.database = value;
  } else if (key == "tls_cert") {
    // Empty is accepted for both TLS files and counts as not set in usesTls.
    s.tlsCert = value;
  } else if (key == "tls_key") {
    s.tlsKey = value;
  } else if (key == "open_registration") {
    // "auto" empties the optional instead of deciding here, because the bind line may still
    // follow; openRegistrationOn decides later.
    if (value == "on" || value == "1" || value == "yes")
      s.openRegistration = true;
    else if (value == "off" || value == "0" || value == "no")
      s.openRegistration = false;
    else if (value == "auto")
      s.openRegistration.reset();
    else
      return bad("on, off or auto");
  } else if (key == "server_key_file") {
    s.serverKeyFile = value;
  } else if (key == "session_seconds") {
    // The upper bound is ten years, 315360000 seconds.
    if (!parseInt(value, 1, int64_t{10} * 365 * 24 * 3600, n)) return bad("seconds, at least 1");
    s.sessionSeconds = n;
  } else if (key == "ticket_seconds") {
    if (!parseInt(value, 1, 3600, n)) return bad("seconds, 1..3600");
    s.ticketSeconds = n;
  } else if (key == "max_failed_logins") {
    if (!parseInt(value, 1, 1000, n)) return bad("a count, 1..1000");
    s.maxFailedLogins = static_cast<int>(n);
  } else if (key == "lockout_seconds") {
    if (!parseInt(value, 1, 24 * 3600, n)) return bad("seconds, 1..86400");
    s.lockoutSeconds = n;
  } else if (key == "connections_per_address") {
    if (!parseInt(value, 1, 1024, n)) return bad("a count, 1..1024");
    s.connectionsPerAddress = static_cast<int>(n);
  } else if (key == "request_seconds") {
    if (!parseInt(value, 1, 300, n)) return bad("seconds, 1..300");
    s.requestSeconds = static_cast<int>(n);
  } else if (key == "keep_alive_seconds") {
    if (!parseInt(value, 1, 300, n)) return bad("seconds, 1..300");
    s.keepAliveSeconds = static_cast<int>(n);
  } else if (key == "password_cost") {
    if (value == "interactive")
      s.passwordCost = PasswordCost::Interactive;
    else if (value == "moderate")
      s.passwordCost = PasswordCost::Moderate;
    else if (value == "minimum")
      s.passwordCost = PasswordCost::Minimum;
    else
      return bad("interactive, moderate or minimum");
  } else if (key == "log_events") {
    if (value == "on")
      s.logEvents = true;
    else if (value == "off")
      s.logEvents = false;
    else
      return bad("on or off");
  } else {
    // A mistyped key is an error, so it cannot pass unnoticed while the default stays in force.
    error = "unknown setting \"" + std::string(key) + "\"";
    return false;
  }
  return true;
}

bool applySettingsText(ServiceSettings& s, std::string_view text, std::string& error) {
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    // Without a newline nl is npos, and substr then takes all the remaining text as the last line.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A '#' starts a comment anywhere in the line, so no value can contain one.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    // Only the first '=' splits: "database = a=b.db" gives the value "a=b.db".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = "line " + std::to_string(lineNo) + ": expected key = value";
      return false;
    }
    if (!applySetting(s, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), error)) {
      error = "line " + std::to_string(lineNo) + ": " + error;
      return false;
    }
  }
  return true;
}

bool readSettingsFile(ServiceSettings& s, const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // An empty file gives empty text, which succeeds and changes nothing.
  std::stringstream text;
  text << in.rdbuf();
  if (!applySettingsText(s, text.str(), error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool isLoopbackAddress(std::string_view a) {
  return a == "localhost" || a == "::1" || a.substr(0, 4) == "127.";
}

bool openRegistrationOn(const ServiceSettings& s) {
  return s.openRegistration.value_or(isLoopbackAddress(s.bind));
}

// One file is enough, so a half-filled pair counts as TLS wanted and not as plain HTTP.
bool usesTls(const ServiceSettings& s) { return !s.tlsCert.empty() || !s.tlsKey.empty(); }

}  // namespace accounts
