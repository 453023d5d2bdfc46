// The small window that says the module is waiting for the SQL web server. The exchange blocks
// the thread, so the window is painted once when it is built and nothing repaints it; it lives
// exactly as long as the object (gone on every path out of the exchange).
#pragma once

#include <memory>
#include <string>

namespace vendrola {

// How the window looks, shared by both backends (and read by tests).
struct TWaitWindowLook {
    static constexpr int Left = 10;
    static constexpr int BottomOffset = 100;  // top = screen height - 100
    static constexpr int Width = 300;
    static constexpr int Height = 40;
    static constexpr unsigned Color = 0x00FFFF;  // yellow, as 0x00BBGGRR
    static constexpr int FontSize = 11;          // points, bold
    static const char* const Caption;            // "Aguarde..." (no border, so never seen)
    static const char* const Text;               // "Conectando ao WebServer"
    static const char* const FontName;           // "Arial"
};

class TWaitWindow {
public:
    // Builds the window, brings it to the top without activating it, shows and paints it.
    TWaitWindow();
    ~TWaitWindow();
    TWaitWindow(const TWaitWindow&) = delete;
    TWaitWindow& operator=(const TWaitWindow&) = delete;

    // Closes and releases it before the object goes (nothing when already closed).
    void Close();
    bool Visible() const { return FVisible; }

    int Left() const { return FLeft; }
    int Top() const { return FTop; }

    // Wait windows on screen right now, and built since the program started.
    static int OpenCount();
    static int ShownTotal();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    bool FVisible = false;
    int FLeft = 0;
    int FTop = 0;
};

}  // namespace vendrola
