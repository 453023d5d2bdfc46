/*
 * Turns test actions into INPUT records, passes them to SendInput, and polls with Until() where
 * the result can be observed. Mouse helpers build on MoveTo(), which waits for the pointer to
 * arrive, because the button events that follow carry no position of their own. ClickCenter() also
 * waits for the window to be hit at that point. Key() and TypeText() queue a whole sequence and
 * send it at once, without waiting for its effect.
 */
#include "tests/win32/support/RealInput.h"

#include <chrono>
#include <vector>

#include "tests/win32/support/WinTestUtil.h"

namespace wtest {

bool Until(const std::function<bool()>& pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        Sleep(10);
    }
    // A last try after the deadline: pred runs at least once even with ms 0, and a condition met
    // during the final sleep still counts.
    return pred();
}

bool BringToFront(HWND h) {
    HWND top = GetAncestor(h, GA_ROOT);
    if (!top) return false;
    SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(top);
    return Until([&] { return GetForegroundWindow() == top; }, 3000);
}

namespace {
// One SendInput call for the whole batch, so other input cannot slip in between a modifier and its
// key.
void Send(std::vector<INPUT> in) { SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT)); }

INPUT Mouse(DWORD flags, int x = 0, int y = 0) {
    INPUT i{};
    i.type = INPUT_MOUSE;
    i.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        // Normalised 0..65535 over the primary screen; the centre of the pixel.
        int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        // With w = 1920, x = 100 gives 6586368 / 1920 = 3430, which maps back to 100.49 and so to
        // pixel 100. Without the half-pixel term, rounding down could land on pixel 99.
        i.mi.dx = static_cast<LONG>((x * 65536LL + 32768) / w);
        i.mi.dy = static_cast<LONG>((y * 65536LL + 32768) / h);
    }
    return i;
}

INPUT KeyInput(WORD vk, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return i;
}
}  // namespace

bool MoveTo(int x, int y) {
    Send({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y)});
    return Until([&] {
        POINT p;
        return GetCursorPos(&p) && p.x == x && p.y == y;
    }, 2000);
}

void ClickAt(int x, int y, int count) {
    MoveTo(x, y);
    for (int i = 0; i < count; ++i)
        Send({Mouse(MOUSEEVENTF_LEFTDOWN), Mouse(MOUSEEVENTF_LEFTUP)});
}

void ClickClient(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    ClickAt(p.x, p.y);
}

bool ClickCenter(HWND h) {
    POINT c = Centre(ClientScreenRect(h));
    // A window just shown may not be the one under that point yet (a box placed or raised a
    // moment later, a page still showing, a button not yet enabled on a loaded machine): the
    // click waits until the window is there to take it.
    const bool there = Until([&] {
        // Measured again on each try, so the click follows a window that moves while being waited
        // for.
        c = Centre(ClientScreenRect(h));
        HWND at = WindowFromPoint(c);
        return IsWindowVisible(h) && IsWindowEnabled(h) && (at == h || IsChild(h, at));
    }, 10000);
    ClickAt(c.x, c.y);
    return there;
}

void DragTo(int x1, int y1, int x2, int y2) {
    MoveTo(x1, y1);
    Send({Mouse(MOUSEEVENTF_LEFTDOWN)});
    const int steps = 6;
    // Multiplying before dividing makes the last step land exactly on the target: from 10 to 40
    // the stops are 15, 20, 25, 30, 35, 40.
    for (int i = 1; i <= steps; ++i) MoveTo(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    Send({Mouse(MOUSEEVENTF_LEFTUP)});
}

void Key(WORD vk, unsigned mods) {
    std::vector<INPUT> in;
    const WORD modKeys[] = {VK_SHIFT, VK_CONTROL, VK_MENU};
    // Bit i of mods selects modKeys[i]. Shift and Ctrl (3) give Shift down, Ctrl down, key down,
    // key up, Ctrl up, Shift up.
    for (int i = 0; i < 3; ++i)
        if (mods & (1u << i)) in.push_back(KeyInput(modKeys[i], false));
    in.push_back(KeyInput(vk, false));
    in.push_back(KeyInput(vk, true));
    for (int i = 2; i >= 0; --i)
        if (mods & (1u << i)) in.push_back(KeyInput(modKeys[i], true));
    Send(in);
}

void TypeText(const std::string& cp1252) {
    std::vector<INPUT> in;
    for (wchar_t c : Widen(cp1252)) {
        // Letters and digits as the keys themselves (so that key handlers see them), the rest
        // as Unicode characters.
        SHORT vk = (c < 128) ? VkKeyScanW(c) : -1;
        // VkKeyScanW puts the key in the low byte and the shift state above it: 0x0100 Shift,
        // 0x0200 Ctrl, 0x0400 Alt. On a US layout 'A' is 0x0141, sent as Shift with key 0x41.
        // Characters needing Ctrl or Alt, or without a key, go the Unicode way.
        if (vk != -1 && !(vk & 0x0600)) {
            bool shift = (vk & 0x0100) != 0;
            if (shift) in.push_back(KeyInput(VK_SHIFT, false));
            in.push_back(KeyInput(static_cast<WORD>(vk & 0xFF), false));
            in.push_back(KeyInput(static_cast<WORD>(vk & 0xFF), true));
            if (shift) in.push_back(KeyInput(VK_SHIFT, true));
            continue;
        }
        for (bool up : {false, true}) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki.wScan = c;
            i.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            in.push_back(i);
        }
    }
    Send(in);
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

RECT ScreenRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

RECT ClientScreenRect(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace wtest
