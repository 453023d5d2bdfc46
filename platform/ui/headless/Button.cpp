// Headless: no window; the state in the widget is all there is.
#include "platform/ui/Button.h"

namespace vcl {

std::unique_ptr<TControlImpl> TButton::CreateImpl() { return nullptr; }

}  // namespace vcl
