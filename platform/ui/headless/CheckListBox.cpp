// Headless: no window; the state in the widget is all there is.
#include "platform/ui/CheckListBox.h"

namespace vcl {

std::unique_ptr<TControlImpl> TCheckListBox::CreateImpl() { return nullptr; }

}  // namespace vcl
