#pragma once
// The account service client: sign-in, game tickets, the server's transport key and,
// on the server, ticket redemption. Every call is synchronous and blocks its caller
// until the answer or the timeout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef void CURL;

namespace net {

struct HttpResponse {
  bool ok = false;       // the transfer completed
  long status = 0;       // HTTP status, 0 when the transfer failed
  std::string body;      // at most kMaxHttpBody bytes
};

struct AuthResult {
  bool ok = false;
  std::string value;     // the session token or the game ticket
  std::string message;   // what to show when ok is false
};

inline constexpr size_t kMaxHttpBody = 262144;
// Where the account service answers when "QUARVEL_AUTH" names none: the local
// quarvel-accounts on its default port. Nothing is reached off this machine unless the
// operator names it.
inline constexpr const char* kDefaultAuthBase = "http://127.0.0.1:8787";

void initCurlOnce();
// "QUARVEL_AUTH" when set and not empty, else the built-in default.
std::string authBaseAddress();

HttpResponse httpRequest(CURL* handle, const std::string& url, const std::optional<std::string>& bearerToken,
                         const std::optional<std::string>& jsonBody, long timeoutMs);

// Minimal JSON, enough for the service's flat answers: the first textual match of a
// quoted key wins, even inside a string; structure is not parsed.
std::optional<size_t> jsonFindKey(std::string_view text, std::string_view key);
std::optional<std::string> jsonGetString(std::string_view text, std::string_view key);
// Decimal digits only; none when the value does not fit 64 bits.
std::optional<uint64_t> jsonGetUInt(std::string_view text, std::string_view key);
std::string jsonEscape(std::string_view text);

AuthResult accountLogin(const std::string& login, const std::string& password);
AuthResult requestGameTicket(const std::string& sessionToken);
// The key text, or an empty string.
std::string fetchServerKey();

}  // namespace net
