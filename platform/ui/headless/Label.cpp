// Headless: no window. Text metrics are estimates (an average character of 0.55 em).
#include "platform/ui/Label.h"
#include <algorithm>

namespace vcl {

std::unique_ptr<TControlImpl> TLabel::CreateImpl() { return nullptr; }

// Integer arithmetic truncates at each step: size 8 gives 10 pixels, so ten characters measure 55,
// or 60 in bold. Length is counted in bytes, so a multi-byte character counts more than once.
int TextWidth(const TFont& font, const std::string& text) {
    int px = font.Size * 96 / 72;
    int w = static_cast<int>(text.size()) * px * 55 / 100;
    return font.Bold() ? w + w / 10 : w;
}

// Size 8 gives 10 + 3 = 13 pixels per line.
int TextHeight(const TFont& font) { return font.Size * 96 / 72 + 3; }

}  // namespace vcl

namespace vcl {

void MeasureWrappedText(const TLabel& label, int maxWidth, int& width, int& height) {
    // Words put on a line while they fit; CR LF, LF or CR end a line.
    width = 0;
    int lines = 0;
    const std::string& t = label.Text();
    size_t at = 0;
    // The comparison includes the end, so empty text still counts as one line and "a" followed by
    // a line feed counts as two.
    while (at <= t.size()) {
        size_t end = t.find_first_of("\r\n", at);
        const std::string para = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string line;
        size_t w = 0;
        auto flush = [&] {
            width = std::max(width, TextWidth(label.Font(), line));
            ++lines;
            line.clear();
        };
        while (w <= para.size()) {
            size_t sp = para.find(' ', w);
            const std::string word = para.substr(w, sp == std::string::npos ? std::string::npos : sp - w);
            const std::string tried = line.empty() ? word : line + " " + word;
            // A word is never split: one wider than maxWidth gets its own line, and the resulting
            // width can then exceed maxWidth.
            if (!line.empty() && TextWidth(label.Font(), tried) > maxWidth) {
                flush();
                line = word;
            } else {
                line = tried;
            }
            if (sp == std::string::npos) break;
            w = sp + 1;
        }
        // Emits the unfinished last line, or an empty one for a blank paragraph.
        flush();
        if (end == std::string::npos) break;
        at = end + (t.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    height = lines * TextHeight(label.Font());
}

}  // namespace vcl
