#pragma once
// The settings of quarvel-accounts. Each comes from a "key = value" line of the
// settings file ('#' starts a comment) or from the command line as --key value (with
// '-' for '_'); the command line wins. Unknown keys and bad values are errors, so a
// typo never silently leaves a default in place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/account_store.h"

namespace accounts {

struct ServiceSettings {
  std::string bind = "127.0.0.1";
  int port = 8787;                       // 0: any free port (the log line names it)
  std::string database = "accounts.db";
  std::string tlsCert;                   // both set: HTTPS, else plain HTTP
  std::string tlsKey;
  std::optional<bool> openRegistration;  // unset: on only when bound to loopback
  std::string serverKeyFile = "server.pub";
  int64_t sessionSeconds = 30 * 24 * 3600;
  int64_t ticketSeconds = 60;
  int maxFailedLogins = 5;
  int64_t lockoutSeconds = 300;
  int connectionsPerAddress = 16;        // open at once; more are closed on arrival
  int requestSeconds = 5;                // to send one whole request
  int keepAliveSeconds = 5;              // idle between two requests on a connection
  PasswordCost passwordCost = PasswordCost::Interactive;
  bool logEvents = true;                 // a line per login, registration and redeem
};

// The text of the settings file the service documents in --help.
extern const char* const kSettingsHelp;

// False with a message naming the key when the key is unknown or the value is bad.
bool applySetting(ServiceSettings& s, std::string_view key, std::string_view value, std::string& error);
// Every line of the text; the first bad line ends the read with its line number.
bool applySettingsText(ServiceSettings& s, std::string_view text, std::string& error);
bool readSettingsFile(ServiceSettings& s, const std::string& path, std::string& error);

// 127.0.0.0/8, "localhost" and "::1".
bool isLoopbackAddress(std::string_view address);
bool openRegistrationOn(const ServiceSettings& s);
bool usesTls(const ServiceSettings& s);

}  // namespace accounts
