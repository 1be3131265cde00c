// KinetraRT's own module state: objects that the framework's code creates for itself
// count here, not in a filter module.
#include "Kinetra/BaseClass/ComBase.h"

namespace kinetra {

TBCModuleState& KinetraThisModule() {
  static TBCModuleState state(reinterpret_cast<const void*>(&KinetraThisModule));
  return state;
}

}  // namespace kinetra
