#pragma once
// The view model's use tests hold bread: a bridge of a player in play in full light,
// three bread in the first hotbar slot of its own inventory (no container slots), the
// swing at rest and the interface shown.

#include <cstdint>
#include <memory>

#include "app/main_loop.h"
#include "app/view_model.h"
#include "client/render_bridge.h"
#include "world/item_slot.h"

namespace apptest {

constexpr uint16_t kBread = 395;

inline std::unique_ptr<client::RenderBridge> bridgeHoldingBread() {
  app::viewModelSwing() = {};
  app::mainLoopState().hudHidden = false;
  auto bridge = std::make_unique<client::RenderBridge>();
  bridge->sessionState.set(3);
  bridge->eyeLight.set(0xf0);
  world::ItemSlot slots[40] = {};
  slots[0] = {kBread, 3, 0};
  bridge->postInventoryView(slots, 40, 0, 0, world::ItemSlot{}, client::MachineryView{});
  bridge->hotbarSlot.set(0);
  return bridge;
}

}  // namespace apptest
