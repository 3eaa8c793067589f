/*
 * Drains the requests the render side left in the bridge and turns them into network messages for
 * the server. One pass goes through molten-layer picks, casts, respawn, slot clicks, a slot drag,
 * chat and a sign edit, in that order, sending each message as soon as it is written. The
 * container kind and player state in the dispatch state decide which requests still apply.
 */
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "client/dispatch_state.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "net/client_messages.h"

namespace client {

void handleUiRequests(RenderBridge& bridge) {
  const DispatchState& s = dispatchState();
  const uint8_t kind = s.openContainerKind;
  net::Bytes out;

  // The exchange leaves -1, meaning no request, so one pick is sent at most once. It is consumed
  // even when the open container does not match.
  const int32_t layer = bridge.containerButtonRequest.exchange(-1);
  if (layer >= 0 && layer < 11 && (kind == 4 || kind == 5)) {
    net::writePickMoltenLayer(static_cast<uint8_t>(layer), out);
    net::sendMessage(out);
  }

  std::array<CastRequest, kCastQueue> casts;
  // Taken whatever container is open, so casts queued for one that has since closed are dropped,
  // not sent later.
  const uint16_t castCount = bridge.takeSmelteryRequests(casts.data());
  if (kind == 5)
    for (uint16_t i = 0; i < castCount; ++i) {
      std::array<uint8_t, 16> cells;
      std::memcpy(cells.data(), casts[i].cells, cells.size());
      net::writeCastRequest(casts[i].flag, cells, out);
      net::sendMessage(out);
    }

  // The exchange runs before the death test, so a request made while alive is used up here.
  if (bridge.respawnRequest.exchange(0) && s.localPlayerDead) {
    net::writeRespawn(out);
    net::sendMessage(out);
  }

  std::array<SlotClickRequest, kSlotClickQueue> clicks;
  const uint16_t clickCount = bridge.takeSlotClicks(clicks.data());
  const bool crafting = (kind == 0 || kind == 1) && !s.containerSlots.empty();
  // With kind 0, a click on slot 4 takes the craft result, while slot 3 gets an ordinary slot
  // click.
  const uint16_t resultSlot = kind == 0 ? 4 : 16;
  for (uint16_t i = 0; i < clickCount; ++i) {
    const SlotClickRequest& c = clicks[i];
    if (crafting && c.slot == resultSlot) {
      if (c.action == 3 || c.action == 7 || c.action == 8) continue;
      net::writeTakeCraftResult(c.action == 2 ? 1 : 0, out);
    } else {
      net::writeSlotClick(c.slot, c.action, c.argument, c.action == net::kSlotClickArgumentAction, out);
    }
    net::sendMessage(out);
  }

  auto drag = std::make_unique<SlotDragRequest>();
  if (bridge.takeSlotDrag(*drag)) {
    net::writeSlotDrag(std::span<const uint16_t>(drag->slots.data(), drag->count), drag->count, out);
    net::sendMessage(out);
  }

  std::array<ChatInputText, kChatInputQueue> chat;
  const uint16_t chatCount = bridge.takeChatInput(chat.data());
  for (uint16_t i = 0; i < chatCount; ++i) {
    // The length is bounded by the array, so text filling it without a terminator is not read past
    // its end.
    net::writeChatMessage(std::string_view(chat[i].text, strnlen(chat[i].text, sizeof chat[i].text)), out);
    net::sendMessage(out);
  }

  SignEditRequest edit;
  if (bridge.takeSignEdit(edit)) {
    world::SignText text;
    std::memcpy(text.lines, edit.lines, sizeof text.lines);
    net::writeSignEdit({edit.x, edit.y, edit.z}, text, out);
    net::sendMessage(out);
  }
}

}  // namespace client
