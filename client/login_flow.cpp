/*
 * Drives sign-in as a small state machine stepped by the logic loop, and appends chat lines to a
 * file. A step first handles a refused or failed connection by returning to the form, then looks
 * for posted credentials. Those are exchanged for a session token, which is saved and used to
 * reconnect. Passwords and tokens are wiped from their local copies once they have been used.
 */
#include "client/login_flow.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <string.h>

#include "client/render_bridge.h"
#include "net/account_client.h"
#include "net/client_connection.h"
#include "net/session_token.h"

namespace client {
namespace {

// Wipes a string's whole buffer, not only its current length.
void wipe(std::string& s) {
  // Growing to the capacity needs no reallocation and brings bytes left by longer, earlier
  // contents into the range that is cleared.
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

void stepLogin(RenderBridge& bridge) {
  net::NetClient& net = net::netClient();
  // The exchange consumes the flag, so one refusal is handled once.
  if (net.loginRefused.exchange(0)) {
    wipe(net.sessionToken);
    bridge.setStatusText(net.statusText.empty() ? "The server refused the connection." : net.statusText);
    bridge.setSession(SessionState::LoginForm);
    return;
  }
  // A connection attempt that ended without an answer (a timeout): the player sees it
  // and the form works again, rather than waiting at "connecting" for ever.
  if (bridge.session() == SessionState::Connecting && net.disconnected.load()) {
    bridge.setStatusText(kConnectFailedText);
    bridge.setSession(SessionState::LoginForm);
  }

  Credentials credentials;
  if (!bridge.takeCredentials(credentials)) return;
  // Set before accountLogin, which returns only with the result, so the bridge shows the state
  // during the wait.
  bridge.setSession(SessionState::Authenticating);
  bridge.setStatusText({});

  // strnlen bounds the read when the text fills its array without a terminator.
  std::string name(credentials.login, strnlen(credentials.login, sizeof credentials.login));
  std::string password(credentials.password, strnlen(credentials.password, sizeof credentials.password));
  explicit_bzero(&credentials, sizeof credentials);
  net::AuthResult result = net::accountLogin(name, password);
  wipe(password);

  if (result.ok) {
    net.sessionToken = result.value;
    net::saveSessionToken(result.value);
    // Wiped only after the token has been both copied and saved.
    wipe(result.value);
    bridge.setSession(SessionState::Connecting);
    net::reconnectToServer();
  } else {
    bridge.setStatusText(result.message);
    bridge.setSession(SessionState::LoginForm);
  }
}

// On failure the buffer holds an empty string, which appendChatLog tests for.
void chatLogPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  char* pref = SDL_GetPrefPath(net::kPrefOrganisation, net::kPrefApplication);
  if (!pref) return;
  std::snprintf(buffer, size, "%schat.txt", pref);
  SDL_free(pref);
}

void appendChatLog(RenderBridge& bridge) {
  static ChatLogText lines[kChatLogQueue];
  for (ChatLogText& line : lines) line = {};
  // The lines leave the queue here, so a failure to open the file below drops them.
  const uint16_t n = bridge.takeChatLogLines(lines);
  if (n == 0) return;
  std::string out;
  for (uint16_t i = 0; i < n; ++i) {
    out.append(lines[i].text, strnlen(lines[i].text, sizeof lines[i].text));
    out.push_back('\n');
  }
  char path[1024];
  chatLogPath(path, sizeof path);
  if (!path[0]) return;
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

}  // namespace client
