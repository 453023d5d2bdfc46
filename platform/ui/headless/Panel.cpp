// Headless: no window; the state in the widget is all there is.
#include "platform/ui/Panel.h"

namespace vcl {

std::unique_ptr<TControlImpl> TPanel::CreateImpl() { return nullptr; }

}  // namespace vcl
