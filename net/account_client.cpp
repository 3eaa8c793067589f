/*
 * Talks to the account service over libcurl and reads its answers with a small text-based JSON
 * reader. accountLogin, requestGameTicket and fetchServerKey each set up curl, make a handle of
 * their own, send one request through httpRequest and turn the response into a value or a message
 * to show. No state is kept between calls apart from the one-time curl set-up, so a session token
 * from a login has to be passed back in by the caller to get a ticket.
 */
#include "net/account_client.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstdlib>

#include "core/log.h"
#include "core/once.h"

namespace net {
namespace {

// libcurl calls this for each piece of the body. The size never exceeds kMaxHttpBody, so the
// subtraction below can't wrap.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Returning less than n makes libcurl abort the transfer with a write error.
  if (n > kMaxHttpBody - body->size()) return 0;
  body->append(data, n);
  return n;
}

// Clears the whole capacity, not just the current length, and uses sodium_memzero because a plain
// memset before release may be optimised away.
void wipeString(std::string& s) {
  sodium_memzero(s.data(), s.capacity());
  s.clear();
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A fresh handle per call keeps the functions reentrant; the caller releases it.
struct EasyHandle {
  // Null when curl_easy_init fails; callers check it before use.
  CURL* h;
  EasyHandle() : h(curl_easy_init()) {}
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
  }
  // A copy would clean up the same handle twice.
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

// The non-empty string member of a body, if there is one.
std::optional<std::string> nonEmptyString(std::string_view body, std::string_view key) {
  auto s = jsonGetString(body, key);
  // A field that is present but empty counts as absent, so an empty token is never reported as a
  // successful login.
  if (s && s->empty()) return std::nullopt;
  return s;
}

}  // namespace

// Runs before a handle is made: curl_easy_init would otherwise do the global set-up itself, which
// not every libcurl build allows from several threads at once.
void initCurlOnce() {
  static core::OnceInit once;
  once.run([] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Callers append paths that begin with a slash, so the variable's value should end without one.
std::string authBaseAddress() {
  const char* env = std::getenv("QUARVEL_AUTH");
  if (env && *env) return env;
  return kDefaultAuthBase;
}

// Sends a POST when there is a body and a GET otherwise. ok says only that the transfer completed:
// a 404 or 500 still gives ok with that status, and callers have to check both.
HttpResponse httpRequest(CURL* handle, const std::string& url, const std::optional<std::string>& bearerToken,
                         const std::optional<std::string>& jsonBody, long timeoutMs) {
  HttpResponse response;
  if (!handle) return response;
  initCurlOnce();
  curl_easy_reset(handle);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "User-Agent: quarvel-client/1");
  // curl_slist_append copies the text, so the temporary string may go at once.
  if (bearerToken) headers = curl_slist_append(headers, ("Authorization: Bearer " + *bearerToken).c_str());
  if (jsonBody) headers = curl_slist_append(headers, "Content-Type: application/json");

  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (jsonBody) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody->size()));
    // libcurl doesn't copy the body; it has to live until curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, jsonBody->data());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // Connecting may take half of the total: 4 of 8 seconds for login and tickets.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs / 2);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  // Timeouts by signal are not safe with several threads (the verify workers).
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A redirect is handed back as its 3xx status, so credentials go to the requested address alone.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

  const CURLcode rc = curl_easy_perform(handle);
  if (rc != CURLE_OK) {
    core::logLine("auth: request to %s failed: %s", url.c_str(), error[0] ? error : curl_easy_strerror(rc));
    // Drops whatever part of the body arrived before the failure.
    response.body.clear();
  } else {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.ok = true;
    response.status = status;
  }
  // The handle keeps pointers to these until the next reset; none outlive this call.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_slist_free_all(headers);
  return response;
}

// Gives the index of the value's first character: 8 for "key" in {"key": "ab"}. The quotes are
// part of the search, so looking for id doesn't match "userid".
std::optional<size_t> jsonFindKey(std::string_view text, std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  size_t pos = text.find(':', at + quoted.size());
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  // A returned index always lies inside the text, so callers read that character without a check.
  if (pos >= text.size()) return std::nullopt;
  return pos;
}

// None unless the value starts with a quote and its closing quote is found, so a text cut off
// inside the string yields nothing.
std::optional<std::string> jsonGetString(std::string_view text, std::string_view key) {
  const auto at = jsonFindKey(text, key);
  if (!at || text[*at] != '"') return std::nullopt;
  std::string out;
  for (size_t i = *at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) break;
    switch (text[i]) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      // Other escapes stand for the character itself, as for a quote, backslash or slash.
      default: out += text[i]; break;
    }
  }
  return std::nullopt;
}

// Reads up to the first non-digit, so 12.5 gives 12; a sign or a quote in front gives none.
std::optional<uint64_t> jsonGetUInt(std::string_view text, std::string_view key) {
  const auto at = jsonFindKey(text, key);
  if (!at || text[*at] < '0' || text[*at] > '9') return std::nullopt;
  constexpr uint64_t kMax = ~uint64_t{0};
  uint64_t value = 0;
  for (size_t i = *at; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // At value 1844674407370955161 a next digit of 5 just fits and 6 is refused.
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Checked against the full range, so 18446744073709551616 and above never wrap.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string jsonEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up aren't taken for control characters where char is
    // signed.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

AuthResult accountLogin(const std::string& login, const std::string& password) {
  initCurlOnce();
  AuthResult result;
  EasyHandle handle;
  if (!handle.h) {
    result.message = "Could not initialise HTTPS.";
    return result;
  }
  // Every copy of the password made here is wiped once the request is done.
  std::string escaped = jsonEscape(password);
  // Built inside the optional that httpRequest takes, so passing it on makes no further copy of
  // the password.
  std::optional<std::string> body;
  body.emplace();
  // Escaping turns a byte into at most 6 characters and the fixed text takes 26, so the appends
  // never reallocate and leave no unwiped buffer behind.
  body->reserve(escaped.size() + login.size() * 6 + 32);
  body->append("{\"login\":\"").append(jsonEscape(login)).append("\",\"password\":\"").append(escaped).append("\"}");
  wipeString(escaped);
  const HttpResponse r = httpRequest(handle.h, authBaseAddress() + "/auth/login", std::nullopt, body, 8000);
  wipeString(*body);
  if (!r.ok) {
    result.message = "Could not reach the auth server.";
    return result;
  }
  // A 200 without a usable token falls through to the failure messages.
  if (r.status == 200) {
    if (auto token = nonEmptyString(r.body, "token")) {
      result.ok = true;
      result.value = std::move(*token);
      return result;
    }
  }
  // The service's own text comes before the built-in messages, even for a 429.
  if (auto error = nonEmptyString(r.body, "error"))
    result.message = std::move(*error);
  else if (r.status == 429)
    result.message = "Too many attempts. Wait a few minutes.";
  else
    result.message = "Login failed (" + std::to_string(r.status) + ").";
  return result;
}

AuthResult requestGameTicket(const std::string& sessionToken) {
  initCurlOnce();
  AuthResult result;
  // Answered here without a request.
  if (sessionToken.empty()) {
    result.message = "Not logged in.";
    return result;
  }
  EasyHandle handle;
  if (!handle.h) {
    result.message = "Could not initialise HTTPS.";
    return result;
  }
  // The empty JSON object makes this a POST; the session token travels in the Authorization
  // header.
  const HttpResponse r =
      httpRequest(handle.h, authBaseAddress() + "/auth/game-ticket", sessionToken, std::string("{}"), 8000);
  if (!r.ok) {
    result.message = "Could not reach the auth server.";
    return result;
  }
  if (r.status == 200) {
    if (auto ticket = nonEmptyString(r.body, "ticket")) {
      result.ok = true;
      result.value = std::move(*ticket);
      return result;
    }
  }
  if (auto error = nonEmptyString(r.body, "error"))
    result.message = std::move(*error);
  else if (r.status == 401)
    result.message = "Your session has expired. Please log in again.";
  else
    result.message = "Could not start a session (" + std::to_string(r.status) + ").";
  return result;
}

// Failures give an empty string and a log line rather than a message. The timeout is 3 seconds
// instead of 8.
std::string fetchServerKey() {
  initCurlOnce();
  EasyHandle handle;
  if (handle.h) {
    const HttpResponse r = httpRequest(handle.h, authBaseAddress() + "/auth/server-key", std::nullopt, std::nullopt, 3000);
    if (r.ok && r.status == 200) {
      if (auto key = jsonGetString(r.body, "key")) return *key;
    }
  }
  core::logLine("auth: no server key from the API");
  return {};
}

}  // namespace net
