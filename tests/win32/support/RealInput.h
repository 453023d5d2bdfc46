// Real input for the Windows test programs: mouse and keyboard events through SendInput, the
// path a clerk's hardware takes (hit testing, capture, focus and activation as the system does
// them), never messages sent to a control. Coordinates are screen pixels; the helpers place the
// pointer on a window's rectangle as GetWindowRect/GetClientRect (or an item rectangle of a
// list) give it. Call them from a driver thread while the UI thread runs its message loop; then
// wait for the effect with Until().
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace wtest {

// Polls pred (sleeping 10 ms between tries) until it holds or ms pass; the result of the last try.
bool Until(const std::function<bool()>& pred, int ms = 5000);

// Makes the top-level window of h the foreground and active window, on top of the others;
// true when it is. Without a window manager nothing else raises it.
bool BringToFront(HWND h);

// The pointer to a screen point; true once the system reports it there.
bool MoveTo(int x, int y);
// Left button press and release at a screen point (a double click with count 2).
void ClickAt(int x, int y, int count = 1);
// At a point of h's client area; the centre of the client area by default.
void ClickClient(HWND h, int x, int y);
bool ClickCenter(HWND h);  // false: the window never came under its centre (clicked anyway)
// Press at one screen point, move there in steps with the button held, release at the other.
void DragTo(int x1, int y1, int x2, int y2);

// Modifier keys held during a key press.
enum TKeyMods : unsigned { kmNone = 0, kmShift = 1, kmCtrl = 2, kmAlt = 4 };
// One key press (down and up) with modifiers, by virtual-key code ('S', VK_TAB, VK_RETURN...).
void Key(WORD vk, unsigned mods = kmNone);
// Types text character by character (Windows-1252 text, as Unicode key events).
void TypeText(const std::string& cp1252);

// The centre of a rectangle, and a window's screen rectangle / client rectangle in screen
// coordinates.
POINT Centre(const RECT& r);
RECT ScreenRect(HWND h);
RECT ClientScreenRect(HWND h);

}  // namespace wtest
