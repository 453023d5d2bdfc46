// Headless: no window; the state in the widget is all there is.
#include "platform/ui/PageControl.h"

namespace vcl {

std::unique_ptr<TControlImpl> TTabSheet::CreateImpl() { return nullptr; }
std::unique_ptr<TControlImpl> TPageControl::CreateImpl() { return nullptr; }

}  // namespace vcl
