#include <vector>

#include "client/logic_steps.h"
#include "client/render_bridge.h"

namespace client {

void reapDyingEntities() {}

void publishEntities(RenderBridge& bridge, float, core::Vec3) {
  static std::vector<EntityRenderRecord> records, extra;
  records.clear();
  extra.clear();
  swapEntityLists(bridge, records, extra);
}

void publishFiguresKind1(RenderBridge& b, float) { postFiguresKind1(b, nullptr, 0); }
void publishFiguresKind3(RenderBridge& b, float) { postFiguresKind3(b, nullptr, 0); }
void publishFiguresKind9(RenderBridge& b, float) { postFiguresKind9(b, nullptr, 0); }
void publishFiguresKind4(RenderBridge& b, float) { postFiguresKind4(b, nullptr, 0); }
void publishFiguresKind8(RenderBridge& b, float) { postFiguresKind8(b, nullptr, 0); }
void publishFiguresKind5(RenderBridge& b, float) { postFiguresKind5(b, nullptr, 0); }
void publishPlayerList(RenderBridge&) {}
void publishSigns(RenderBridge& b, core::Vec3) { postSigns(b, nullptr, 0); }
void publishSmelteries(RenderBridge& b, core::Vec3) { postSmelteries(b, nullptr, 0); }
void publishTanks(RenderBridge& b, core::Vec3) { postTanks(b, nullptr, 0); }
void publishPiles(RenderBridge& b, core::Vec3) { postPiles(b, nullptr, 0); }

}  // namespace client
