/*
 * Passes data between the parts of the client by copying it in and out, so neither side keeps a
 * pointer into the other's memory. State where just the latest value counts sits behind a mutex,
 * with a version counter where readers want to skip unchanged data; the look is a single atomic
 * word. Requests and chat lines go through queue and mailbox members, whose entries are filled by
 * a callback. Text is cut to its field and terminated on the way in, and readers rely on that.
 */
#include "client/render_bridge.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include <string.h>

namespace client {
namespace {

// Copies text into a NUL-terminated field of n bytes, cut to n - 1 characters.
template <size_t N>
void copyField(char (&field)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  if (n) std::memcpy(field, text.data(), n);
  // Clearing the whole tail supplies the terminator and removes what a longer earlier text left
  // behind: "abc" in an 8-byte field writes 3 characters and 5 zeros.
  std::memset(field + n, 0, N - n);
}

uint64_t packLook(float pitch, float yaw) {
  // Pitch takes the low 32 bits and yaw the high 32, as raw float bits, so one store replaces both
  // angles together and no rounding occurs.
  return uint64_t{std::bit_cast<uint32_t>(pitch)} | uint64_t{std::bit_cast<uint32_t>(yaw)} << 32;
}

constexpr uint32_t kGreyLine = 0xFFB4B4B4;
constexpr uint32_t kWhiteLine = 0xFFFFFFFF;
constexpr uint32_t kQuoteLine = 0xFF229978;

}  // namespace

RenderBridge::RenderBridge() : look_(packLook(0.0f, 90.0f)) {
  pendingUploadIndex.max_load_factor(1.0f);
  initFrameSnapshot(frameSlots_[0]);
  initFrameSnapshot(frameSlots_[1]);
}

RenderBridge::~RenderBridge() = default;

// Relaxed order is enough because the word carries its whole value and publishes no other data.
void RenderBridge::setLook(float pitch, float yaw) { look_.store(packLook(pitch, yaw), std::memory_order_relaxed); }
float RenderBridge::lookPitch() const {
  // The cast to 32 bits drops the yaw half.
  return std::bit_cast<float>(static_cast<uint32_t>(look_.load(std::memory_order_relaxed)));
}
float RenderBridge::lookYaw() const {
  return std::bit_cast<float>(static_cast<uint32_t>(look_.load(std::memory_order_relaxed) >> 32));
}

void RenderBridge::postWindField(const world::WindField& field) {
  std::lock_guard lock(windMutex_);
  wind_.layer = field.layer;
  wind_.stamp = field.stamp;
  wind_.originX = field.originX;
  wind_.originZ = field.originZ;
  wind_.width = field.width;
  wind_.height = field.height;
  // assign reuses the storage already held when it is large enough, so repeated posts of a similar
  // size need not allocate.
  wind_.cells.assign(field.cells.begin(), field.cells.end());
  wind_.flag = field.flag;
  // Raised while the lock is still held, after the last field is written, so a reader that sees
  // the new number and then takes the lock finds at least that field.
  windVersion_.fetch_add(1, std::memory_order_release);
}

bool RenderBridge::takeWindField(WindFieldCopy& reader) {
  // Read before the lock, so an unchanged field costs no locking. If a post slips in between, the
  // copy is newer than its number: seen is 4, the data is from 5, and the next call copies once
  // more. An update can thus be copied twice but not missed.
  const uint32_t seen = windVersion_.load(std::memory_order_acquire);
  if (seen == reader.seenVersion) return false;
  std::lock_guard lock(windMutex_);
  reader.field.layer = wind_.layer;
  reader.field.stamp = wind_.stamp;
  reader.field.originX = wind_.originX;
  reader.field.originZ = wind_.originZ;
  reader.field.width = wind_.width;
  reader.field.height = wind_.height;
  reader.field.cells.assign(wind_.cells.begin(), wind_.cells.end());
  reader.field.flag = wind_.flag;
  reader.seenVersion = seen;
  return true;
}

void RenderBridge::submitCredentials(std::string_view login, std::string_view password) {
  std::lock_guard lock(credentialsMutex_);
  copyField(credentials_.login, login);
  copyField(credentials_.password, password);
  // A second submission before the first is taken replaces it, as there is one slot and no queue.
  credentialsSubmitted_ = 1;
}

// Hands out each submission once; until the next one it returns false and leaves out untouched.
bool RenderBridge::takeCredentials(Credentials& out) {
  std::lock_guard lock(credentialsMutex_);
  if (!credentialsSubmitted_) return false;
  // The copy must come before the erase below. explicit_bzero is used there because a compiler may
  // drop a plain memset whose result is not read again.
  out = credentials_;
  // The password leaves the bridge as soon as it is taken.
  explicit_bzero(&credentials_, sizeof credentials_);
  credentialsSubmitted_ = 0;
  return true;
}

void RenderBridge::setStatusText(std::string_view text) {
  std::lock_guard lock(statusMutex_);
  copyField(statusText_, text);
}

void RenderBridge::copyStatusText(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::lock_guard lock(statusMutex_);
  // strlen can rely on a terminator because copyField writes one each time. One byte of the buffer
  // is kept for the end: a 10-character text in an 8-byte buffer gives 7 characters and the zero,
  // and size 1 gives an empty string.
  const size_t n = std::min(std::strlen(statusText_), size - 1);
  std::memcpy(buffer, statusText_, n);
  buffer[n] = 0;
}

void RenderBridge::postInventoryView(const world::ItemSlot* slots, size_t count, size_t containerSlots,
                                     uint8_t windowKind, world::ItemSlot held, const MachineryView& machinery) {
  // Null slots count as an empty view, whatever count says. The container part is then limited to
  // n as well, so it cannot exceed the slots really copied.
  const size_t n = slots ? std::min<size_t>(count, kViewSlots) : 0;
  std::lock_guard lock(inventoryMutex_);
  inventory_.slotCount = static_cast<uint16_t>(n);
  inventory_.containerSlotCount = static_cast<uint16_t>(std::min(containerSlots, n));
  inventory_.windowKind = windowKind;
  inventory_.held = held;
  inventory_.machinery.extraSlot = machinery.extraSlot;
  inventory_.machinery.panelValue1 = machinery.panelValue1;
  inventory_.machinery.panelValue2 = machinery.panelValue2;
  inventory_.machinery.width = machinery.width;
  inventory_.machinery.depth = machinery.depth;
  inventory_.machinery.height = machinery.height;
  inventory_.machinery.cellValues.assign(machinery.cellValues.begin(), machinery.cellValues.end());
  inventory_.machinery.metalTotal = machinery.metalTotal;
  inventory_.machinery.layerCount = machinery.layerCount;
  inventory_.machinery.layers = machinery.layers;
  // Entries past n keep their contents from an earlier view, so a reader must stop at slotCount.
  std::copy_n(slots, n, inventory_.slots.begin());
}

// Copies without consuming: there is no version or flag, so each call returns the latest view,
// even if nothing was posted since. The cell values go into the storage out already has, where it
// suffices.
void RenderBridge::takeInventoryView(InventoryView& out) {
  std::lock_guard lock(inventoryMutex_);
  out.slots = inventory_.slots;
  out.slotCount = inventory_.slotCount;
  out.containerSlotCount = inventory_.containerSlotCount;
  out.windowKind = inventory_.windowKind;
  out.held = inventory_.held;
  out.machinery.extraSlot = inventory_.machinery.extraSlot;
  out.machinery.panelValue1 = inventory_.machinery.panelValue1;
  out.machinery.panelValue2 = inventory_.machinery.panelValue2;
  out.machinery.width = inventory_.machinery.width;
  out.machinery.depth = inventory_.machinery.depth;
  out.machinery.height = inventory_.machinery.height;
  out.machinery.cellValues.assign(inventory_.machinery.cellValues.begin(), inventory_.machinery.cellValues.end());
  out.machinery.metalTotal = inventory_.machinery.metalTotal;
  out.machinery.layerCount = inventory_.machinery.layerCount;
  out.machinery.layers = inventory_.machinery.layers;
}

void RenderBridge::pushSlotClick(uint16_t slot, uint8_t action, uint8_t argument) {
  slotClicks_.push([&](SlotClickRequest& r) { r = {slot, action, argument}; });
}

// No size is passed, so out needs room for as many entries as the queue can return; the same holds
// for the other array takes below.
uint16_t RenderBridge::takeSlotClicks(SlotClickRequest* out) { return slotClicks_.take(out); }

void RenderBridge::postSlotDrag(const uint16_t* slots, size_t count) {
  if (!slots || count == 0) return;
  const size_t n = std::min<size_t>(static_cast<uint16_t>(count), kViewSlots);
  slotDrag_.post([&](SlotDragRequest& d) {
    std::copy_n(slots, n, d.slots.begin());
    // The count tells the reader how many slots belong to this drag; just that many are written
    // here.
    d.count = static_cast<uint16_t>(n);
  });
}

bool RenderBridge::takeSlotDrag(SlotDragRequest& out) { return slotDrag_.take(out); }

void RenderBridge::postSmelteryRequest(const uint8_t cells[16], uint8_t flag) {
  casts_.push([&](CastRequest& r) {
    // The size comes from the record's own array, since the parameter cells is a pointer inside
    // the function and sizeof would give the pointer's size. All 16 bytes are read, so cells must
    // not be null.
    std::memcpy(r.cells, cells, sizeof r.cells);
    r.flag = flag;
  });
}

uint16_t RenderBridge::takeSmelteryRequests(CastRequest* out) { return casts_.take(out); }

void RenderBridge::postChatInput(std::string_view text) {
  if (text.empty()) return;
  chatInput_.push([&](ChatInputText& r) { copyField(r.text, text); });
}

uint16_t RenderBridge::takeChatInput(ChatInputText* out) { return chatInput_.take(out); }

namespace {
// The lengths are passed as precisions because a string_view need not end in a zero; snprintf cuts
// the line to its field and terminates it. Name "miner", text "hi" and kind 1 give "[miner]
// whispered: hi". An empty name is tested first, so such a line shows the bare text for every
// kind.
void formatChatLine(ChatLineRecord& line, std::string_view name, std::string_view text, uint8_t kind) {
  const int nameLen = static_cast<int>(name.size());
  const int textLen = static_cast<int>(text.size());
  if (name.empty()) {
    std::snprintf(line.text, sizeof line.text, "%.*s", textLen, text.data());
    line.colour = kind == 0 ? kWhiteLine : kGreyLine;
  } else if (kind == 1) {
    std::snprintf(line.text, sizeof line.text, "[%.*s] whispered: %.*s", nameLen, name.data(), textLen, text.data());
    line.colour = kGreyLine;
  } else if (kind == 2) {
    std::snprintf(line.text, sizeof line.text, "whispered to [%.*s]: %.*s", nameLen, name.data(), textLen,
                  text.data());
    line.colour = kGreyLine;
  } else {
    std::snprintf(line.text, sizeof line.text, "<%.*s> %.*s", nameLen, name.data(), textLen, text.data());
    // text[0] needs a non-empty text, which pushChatLine ensures by returning early. The quote
    // colour applies to named lines of kind 0; an unnamed line starting with '>' stays white.
    line.colour = kind != 0 ? kGreyLine : (text[0] == '>' ? kQuoteLine : kWhiteLine);
  }
}
}  // namespace

void RenderBridge::pushChatLine(std::string_view name, std::string_view text, uint8_t kind) {
  if (text.empty()) return;
  chatLines_.push([&](ChatLineRecord& line) { formatChatLine(line, name, text, kind); });
}

uint16_t RenderBridge::takeChatLines(ChatLineRecord* out) { return chatLines_.take(out); }

void RenderBridge::pushChatLogLine(std::string_view text) {
  if (text.empty()) return;
  chatLog_.push([&](ChatLogText& r) { copyField(r.text, text); });
}

uint16_t RenderBridge::takeChatLogLines(ChatLogText* out) { return chatLog_.take(out); }

void RenderBridge::postSignEdit(const SignEditRequest& edit) {
  signEdit_.post([&](SignEditRequest& e) {
    e = edit;
    // Ends each line after at most 20 characters, whatever the caller left there. It works on the
    // stored copy because edit is const.
    for (auto& line : e.lines) line[20] = 0;
  });
}

bool RenderBridge::takeSignEdit(SignEditRequest& out) { return signEdit_.take(out); }

void RenderBridge::requestSignEditor(BlockPosition position) { signEditorAt_.post(position); }

bool RenderBridge::takeSignEditorRequest(BlockPosition& out) { return signEditorAt_.take(out); }

void RenderBridge::postPlayerList(const char (*names)[31], size_t count, uint16_t total) {
  // Caps the copied names at 128 while total is stored as given: 200 names with total 200 leave
  // count 128 and total 200, so total must not be used as an index limit.
  const size_t n = names ? std::min<size_t>(count, 128) : 0;
  std::lock_guard lock(playersMutex_);
  for (size_t i = 0; i < n; ++i) {
    // Copies the full 31-byte row whatever the name's length; the zero in byte 30 then limits a
    // name to 30 characters.
    std::memcpy(players_.names[i], names[i], 31);
    players_.names[i][30] = 0;
  }
  players_.count = static_cast<uint16_t>(n);
  players_.total = total;
}

void RenderBridge::copyPlayerList(PlayerListView& out) {
  std::lock_guard lock(playersMutex_);
  out = players_;
}

void RenderBridge::publishModOverlay(const ModOverlay& overlay) {
  std::lock_guard lock(overlayMutex_);
  overlay_ = overlay;
  // The bump happens under the lock, so the number and the overlay change together for whoever
  // holds it.
  overlayVersion_.fetch_add(1, std::memory_order_release);
}

bool RenderBridge::takeModOverlay(ModOverlay& out, uint32_t& lastSeen) {
  if (overlayVersion_.load(std::memory_order_acquire) == lastSeen) return false;
  std::lock_guard lock(overlayMutex_);
  out = overlay_;
  // Read again under the lock, so lastSeen matches the overlay just copied even if another was
  // published after the first check. Relaxed is enough here, as the mutex already orders it. Each
  // caller keeps its own lastSeen, so one reader does not use up the update for another.
  lastSeen = overlayVersion_.load(std::memory_order_relaxed);
  return true;
}

}  // namespace client
