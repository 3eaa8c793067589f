#include "machinery/block_update.h"

#include <memory>

#include "core/once.h"
#include "machinery/machinery_statics.h"

namespace machinery {
namespace {

std::unique_ptr<BlockUpdateQueues>& queuesSlot() {
  static std::unique_ptr<BlockUpdateQueues> queues;  // destroyed at exit
  return queues;
}

}  // namespace

void initBlockupdateModule() {
  static core::OnceInit once;
  once.run([] {
    initMachineryStatics();
    queuesSlot() = std::make_unique<BlockUpdateQueues>();
  });
}

BlockUpdateQueues& blockUpdateQueues() { return *queuesSlot(); }

}  // namespace machinery
