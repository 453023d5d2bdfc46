// The Win32 backend's shared part: the window behind a control, the one window procedure that
// routes messages back to the control objects, the activation context of the visual-styles
// manifest, and the GDI helpers (fonts, brushes, gradients, glyphs) the widgets paint with.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>

#include "platform/ui/Control.h"

namespace vcl::win32 {

std::wstring W(const std::string& cp1252);
std::string A(const std::wstring& utf16);
std::wstring WindowTextW(HWND h);

// The module (DLL or EXE) this code is linked into; its resource 2 of type 24 is the manifest.
HINSTANCE ModuleInstance();

// Activates the comctl32 v6 context for its lifetime (nothing when the module has no manifest).
class TActCtxScope {
public:
    TActCtxScope();
    ~TActCtxScope();
    TActCtxScope(const TActCtxScope&) = delete;
    TActCtxScope& operator=(const TActCtxScope&) = delete;

private:
    ULONG_PTR FCookie = 0;
    bool FActive = false;
};

// Our own window class, used by forms, panels, sheets, labels, bevels and painted controls.
extern const wchar_t* const kWindowClass;

COLORREF RGBOf(TColor c);
HFONT FontHandle(const TFont& f);  // cached for the process's life
HBRUSH BrushOf(TColor c);          // cached likewise
void FillSolid(HDC dc, const RECT& r, TColor c);
void FillGradient(HDC dc, const RECT& r, TColor top, TColor bottom);
void FrameRectColor(HDC dc, const RECT& r, TColor c);
// A frame `width` pixels wide just inside r.
void FrameRectColor(HDC dc, const RECT& r, TColor c, int width);
// The small pictures of the buttons, drawn as lines and shapes into a 16x16 square at (x, y).
void DrawGlyph(HDC dc, int glyph, int x, int y, bool enabled);

LRESULT CALLBACK VclWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK VclSubclassProc(HWND, UINT, WPARAM, LPARAM);

class TWinImpl : public TControlImpl {
public:
    explicit TWinImpl(TControl& owner) : FOwner(&owner) {}
    ~TWinImpl() override;

    void* Handle() const override { return FHwnd; }
    void Changed(unsigned what) override;
    void Focus() override;

    HWND Hwnd() const { return FHwnd; }
    TControl* Owner() const { return FOwner; }
    static TWinImpl* FromHwnd(HWND h);
    // The parent control's window (nullptr when none).
    HWND ParentHwnd() const;

    // Creates the window: our class when cls is nullptr, else a common control that is
    // subclassed. Bounds, font, text, visibility and enabled state come from the control.
    void Create(const wchar_t* cls, DWORD style, DWORD exStyle, HWND parent = nullptr);

    // The window procedure of the control's window.
    virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT Default(UINT msg, WPARAM wp, LPARAM lp);

    // Reflected from the parent window.
    virtual bool OnCommand(WORD code) { return false; }
    virtual bool OnNotify(NMHDR* nm, LRESULT& result) { return false; }
    virtual bool OnDrawItem(DRAWITEMSTRUCT* di) { return false; }
    virtual bool OnMeasureItem(MEASUREITEMSTRUCT* mi) { return false; }
    // WM_CTLCOLORxxx for this control: a brush, or nullptr for the default.
    virtual HBRUSH OnCtlColor(HDC dc) { return nullptr; }

    // Our own windows paint here (WM_PAINT, double-buffered).
    virtual void Paint(HDC dc, const RECT& client);
    // The background under a point of the client area, for children that show through.
    virtual void PaintBackground(HDC dc, const RECT& rc);
    // Paints the parent's background into dc (positioned for this window), for transparent
    // children.
    void PaintParentBackground(HDC dc);
    // Answers WM_PAINT through a memory bitmap (no flicker): paint (Paint by default) draws
    // the client rectangle into it.
    void PaintBuffered(const std::function<void(HDC, const RECT&)>& paint = nullptr);

    // Applies the control's bounds, text, font, colours... to the window.
    virtual void SyncBounds();
    virtual void SyncText();
    virtual void SyncFont();

protected:
    friend LRESULT CALLBACK VclWndProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK VclSubclassProc(HWND, UINT, WPARAM, LPARAM);
    TControl* FOwner;
    HWND FHwnd = nullptr;
    WNDPROC FOldProc = nullptr;
    bool FSyncing = false;  // a change we make ourselves: no echo back to the control
    int FSkipChar = 0;      // the WM_CHAR of a key the widget layer consumed
    bool FOwnClass = false;
};

// Routes WM_COMMAND/WM_NOTIFY/WM_DRAWITEM/WM_CTLCOLOR* to the child's object; true if handled.
bool ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

TShiftState CurrentShift();

}  // namespace vcl::win32
