#pragma once
// The meeting point of the client logic thread and the main thread. This is the start of
// the type: the control fields and the mailboxes the main loop uses, each with its own
// mutex and capacity; the frame slots and the chunk-upload ring come with the client
// logic.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace client {

struct ChatLine {
  char text[318] = {};
  int32_t colour = -1;
};

struct SlotClick {
  uint16_t slot;
  uint8_t action;
  uint8_t argument;
};

struct RenderBridge {
  // Control.
  std::atomic<uint8_t> sessionState{0};  // 0 login form, 1 authenticating, 2 connecting, 3 in game
  std::atomic<uint8_t> inventoryOpen{0};
  std::atomic<uint8_t> pauseOpen{0};
  std::atomic<uint8_t> chatOpen{0};
  std::atomic<int32_t> hotbarSlot{0};
  std::atomic<float> sensitivity{1.0f};
  std::atomic<float> timeOfDay{198.0f};

  // Mailboxes.
  std::mutex chatMutex;
  std::vector<ChatLine> chatLines;  // received, at most 8 handed over per call
  std::mutex chatLogMutex;
  std::vector<std::string> chatLog;  // at most 64 waiting
  std::mutex chatInputMutex;
  std::vector<std::string> chatInput;  // at most 8 waiting
  std::mutex credentialsMutex;
  std::string user, password;
  bool credentialsSubmitted = false;
  std::mutex clickMutex;
  std::vector<SlotClick> clicks;  // at most 64 waiting
};

// Copies up to 8 waiting chat lines into out and returns their number.
inline uint16_t takeChatLines(RenderBridge& b, ChatLine* out) {
  std::lock_guard lock(b.chatMutex);
  const size_t n = std::min<size_t>(b.chatLines.size(), 8);
  for (size_t i = 0; i < n; ++i) out[i] = b.chatLines[i];
  b.chatLines.erase(b.chatLines.begin(), b.chatLines.begin() + static_cast<ptrdiff_t>(n));
  return static_cast<uint16_t>(n);
}

inline void pushChatLogLine(RenderBridge& b, const char* text) {
  if (text == nullptr || *text == 0) return;
  std::lock_guard lock(b.chatLogMutex);
  if (b.chatLog.size() >= 64) return;
  b.chatLog.emplace_back(text, strnlen(text, 339));
}

inline void postChatInput(RenderBridge& b, const char* text) {
  if (text == nullptr || *text == 0) return;
  std::lock_guard lock(b.chatInputMutex);
  if (b.chatInput.size() >= 8) return;
  b.chatInput.emplace_back(text, strnlen(text, 256));
}

inline void submitCredentials(RenderBridge& b, const char* user, const char* password) {
  std::lock_guard lock(b.credentialsMutex);
  b.user.assign(user ? user : "", user ? strnlen(user, 64) : 0);
  b.password.assign(password ? password : "", password ? strnlen(password, 64) : 0);
  b.credentialsSubmitted = true;
}

inline void pushSlotClick(RenderBridge& b, uint16_t slot, uint8_t action, uint8_t argument) {
  std::lock_guard lock(b.clickMutex);
  if (b.clicks.size() < 64) b.clicks.push_back({slot, action, argument});
}

}  // namespace client
