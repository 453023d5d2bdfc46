// Headless: no window; the state in the widget is all there is.
#include "platform/ui/ComboBox.h"

namespace vcl {

std::unique_ptr<TControlImpl> TComboBox::CreateImpl() { return nullptr; }

}  // namespace vcl
