// Headless: no window. Text metrics are estimates (an average character of 0.55 em).
#include "platform/ui/Label.h"

namespace vcl {

std::unique_ptr<TControlImpl> TLabel::CreateImpl() { return nullptr; }

int TextWidth(const TFont& font, const std::string& text) {
    int px = font.Size * 96 / 72;
    int w = static_cast<int>(text.size()) * px * 55 / 100;
    return font.Bold() ? w + w / 10 : w;
}

int TextHeight(const TFont& font) { return font.Size * 96 / 72 + 3; }

}  // namespace vcl
