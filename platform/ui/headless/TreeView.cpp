// Headless: no window; the state in the widget is all there is.
#include "platform/ui/TreeView.h"

namespace vcl {

std::unique_ptr<TControlImpl> TTreeView::CreateImpl() { return nullptr; }

}  // namespace vcl
