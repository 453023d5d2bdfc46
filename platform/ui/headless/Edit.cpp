// Headless: no window; the state in the widget is all there is.
#include "platform/ui/Edit.h"

namespace vcl {

std::unique_ptr<TControlImpl> TEdit::CreateImpl() { return nullptr; }

}  // namespace vcl
