// Headless: no window; the state in the widget is all there is.
#include "platform/ui/DBGrid.h"

namespace vcl {

std::unique_ptr<TControlImpl> TDBGrid::CreateImpl() { return nullptr; }

}  // namespace vcl
