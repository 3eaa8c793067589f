/*
 * Keeps the tables in a function-local static pointer that stays null until the guarded
 * initialiser fills it, so initialisation has to come before the first access.
 */
#include "machinery/machinery_statics.h"

#include <memory>

#include "core/once.h"

namespace machinery {
namespace {

std::unique_ptr<MachineryStatics>& staticsSlot() {
  static std::unique_ptr<MachineryStatics> statics;  // destroyed at exit
  return statics;
}

}  // namespace

void initMachineryStatics() {
  static core::OnceInit once;
  once.run([] { staticsSlot() = std::make_unique<MachineryStatics>(); });
}

MachineryStatics& machineryStatics() { return *staticsSlot(); }

// Assigns into the existing object, so references obtained earlier stay valid and see empty
// tables.
void clearMachineryStatics() {
  initMachineryStatics();
  *staticsSlot() = MachineryStatics{};
}

}  // namespace machinery
