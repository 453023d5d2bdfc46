// Headless: no window; the state in the widget is all there is.
#include "platform/ui/ProgressBar.h"

namespace vcl {

std::unique_ptr<TControlImpl> TProgressBar::CreateImpl() { return nullptr; }

}  // namespace vcl
