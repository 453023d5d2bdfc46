// Headless: no window; the state in the widget is all there is.
#include "platform/ui/Bevel.h"

namespace vcl {

std::unique_ptr<TControlImpl> TBevel::CreateImpl() { return nullptr; }

}  // namespace vcl
