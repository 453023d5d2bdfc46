/*
 * Connects widgets to Win32 windows, carrying state out and messages back. TWinImpl::Create makes
 * a window of our own class, served by VclWndProc, or of a native class, whose procedure is
 * replaced by VclSubclassProc. Both procedures find the TWinImpl through a window property and
 * lead to TWinImpl::WndProc, which hands notifications to the child concerned, offers keys to the
 * widget and paints our own windows through a bitmap. In the other direction Changed turns change
 * bits into window calls. Fonts and brushes come from caches that keep them for the life of the
 * process.
 */
#include "platform/ui/win32/WinControl.h"

#include <map>

#include "platform/sys/Encoding.h"
#include "platform/ui/Button.h"
#include "platform/ui/Form.h"

namespace vcl::win32 {

const wchar_t* const kWindowClass = L"VendrolaWindow";
namespace {
const wchar_t* const kProp = L"VendrolaImpl";

// Under Wine a window property lives in the window server: every look-up is a round trip, and a
// tree control being cleared sends one notification per item, each looked up twice (the parent,
// then the tree). The last few answers are kept; every change of the property goes through
// SetImpl/RemoveImpl, which forget them. All our windows live on the UI thread.
struct TImplCache {
    HWND Hwnd[4];
    TWinImpl* Impl[4];
    unsigned Next;
};
// Static storage starts zeroed, so the slots begin with null handles, which FromHwnd never looks
// up.
TImplCache gImplCache;

void ForgetImpls() {
    for (int i = 0; i < 4; ++i) {
        gImplCache.Hwnd[i] = nullptr;
        gImplCache.Impl[i] = nullptr;
    }
}
// FromHwnd caches null answers too, and VclWndProc gets one for a new window before its property
// exists. Without forgetting it here, that null would go on hiding impl.
void SetImpl(HWND h, TWinImpl* impl) {
    ForgetImpls();
    SetPropW(h, kProp, impl);
}
// Windows may give a destroyed window's handle value to a new window, so a remembered answer could
// lead to a dead object.
void RemoveImpl(HWND h) {
    ForgetImpls();
    RemovePropW(h, kProp);
}
}

std::wstring W(const std::string& s) {
    // The units are copied one for one, which works because wchar_t has 16 bits on Windows.
    std::u16string u = Cp1252ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string A(const std::wstring& w) {
    return Utf16ToCp1252(std::u16string(w.begin(), w.end()));
}

std::wstring WindowTextW(HWND h) {
    int n = GetWindowTextLengthW(h);
    // The reported length leaves out the terminating zero and may be larger than the real one,
    // hence the extra place and the final resize to the count actually copied. "abc" gives a
    // buffer of 4 and a string of 3.
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, &s[0], n + 1);
    s.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return s;
}

HINSTANCE ModuleInstance() {
    static HINSTANCE h = [] {
        HMODULE m = nullptr;
        // Looking up the address of this very function finds the module that holds this code, even
        // when that is a DLL; a null module name would give the executable. The reference count is
        // left alone, so nothing has to be released.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&ModuleInstance), &m);
        return static_cast<HINSTANCE>(m);
    }();
    return h;
}

// --- activation context ----------------------------------------------------------------------

namespace {
HANDLE ActCtx() {
    static HANDLE ctx = [] {
        ACTCTXW ac{};
        ac.cbSize = sizeof(ac);
        ac.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ac.hModule = ModuleInstance();
        ac.lpResourceName = MAKEINTRESOURCEW(2);
        HANDLE h = CreateActCtxW(&ac);
        // INVALID_HANDLE_VALUE is not zero, so it is turned into null for the plain test in
        // TActCtxScope. Without a context, windows are created under whatever context is current.
        return h == INVALID_HANDLE_VALUE ? nullptr : h;
    }();
    return ctx;
}

void EnsureInit() {
    static bool done = false;
    if (done) return;
    done = true;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_TAB_CLASSES |
                                              ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES |
                                              ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Without CS_DBLCLKS Windows sends no double-click messages to these windows. No background
    // brush is set, because WndProc answers WM_ERASEBKGND itself.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = VclWndProc;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
}
}  // namespace

// Activation applies to the calling thread and works as a stack, so scopes must end in reverse
// order, as locals do. FActive records success, since the cookie means nothing after a failure.
TActCtxScope::TActCtxScope() {
    if (HANDLE c = ActCtx()) FActive = ActivateActCtx(c, &FCookie) != FALSE;
}
TActCtxScope::~TActCtxScope() {
    if (FActive) DeactivateActCtx(0, FCookie);
}

// --- GDI helpers -------------------------------------------------------------------------------

COLORREF RGBOf(TColor c) {
    TColor v = ColorToRGB(c);
    return RGB(RedOf(v), GreenOf(v), BlueOf(v));
}

// The cache owns the fonts, so callers must not delete them. The key holds each TFont field that
// goes into CreateFontW; a further field used there must join the key, or different fonts would
// share a handle.
HFONT FontHandle(const TFont& f) {
    static std::map<std::string, HFONT> cache;
    std::string key = f.Name + "|" + std::to_string(f.Size) + "|" + std::to_string(f.Style) + "|" +
                      std::to_string(f.Charset);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    HDC dc = GetDC(nullptr);
    // A negative height asks for the character height instead of the cell height. Size 10 at 96
    // dpi gives 10 * 96 / 72 = 13.3, rounded to -13.
    int h = -MulDiv(f.Size, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    HFONT font = CreateFontW(h, 0, 0, 0, (f.Style & fsBold) ? FW_BOLD : FW_NORMAL,
                             (f.Style & fsItalic) != 0, (f.Style & fsUnderline) != 0,
                             (f.Style & fsStrikeOut) != 0, static_cast<BYTE>(f.Charset),
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, W(f.Name).c_str());
    cache[key] = font;
    return font;
}

// Brushes are kept by resolved RGB value, so different TColor values that resolve alike share one.
// The cache owns them and callers must not delete them.
HBRUSH BrushOf(TColor c) {
    static std::map<COLORREF, HBRUSH> cache;
    COLORREF rgb = RGBOf(c);
    auto it = cache.find(rgb);
    if (it != cache.end()) return it->second;
    HBRUSH b = CreateSolidBrush(rgb);
    cache[rgb] = b;
    return b;
}

void FillSolid(HDC dc, const RECT& r, TColor c) {
    // clNone leaves the pixels as they are.
    if (c == clNone) return;
    FillRect(dc, &r, BrushOf(c));
}

void FillGradient(HDC dc, const RECT& r, TColor top, TColor bottom) {
    COLORREF a = RGBOf(top), b = RGBOf(bottom);
    // Vertex colours have 16 bits per channel, so each 8-bit value moves to the high byte: 0x80
    // becomes 0x8000. The two vertices are the top left and bottom right corners, which gr joins
    // by index.
    TRIVERTEX v[2] = {
        {r.left, r.top, static_cast<COLOR16>(GetRValue(a) << 8), static_cast<COLOR16>(GetGValue(a) << 8),
         static_cast<COLOR16>(GetBValue(a) << 8), 0},
        {r.right, r.bottom, static_cast<COLOR16>(GetRValue(b) << 8),
         static_cast<COLOR16>(GetGValue(b) << 8), static_cast<COLOR16>(GetBValue(b) << 8), 0}};
    GRADIENT_RECT gr{0, 1};
    GradientFill(dc, v, 2, &gr, 1, GRADIENT_FILL_RECT_V);
}

void FrameRectColor(HDC dc, const RECT& r, TColor c) { FrameRect(dc, &r, BrushOf(c)); }

void FrameRectColor(HDC dc, const RECT& r, TColor c, int width) {
    RECT f = r;
    // Each ring is one pixel thick and lies inside the last, until the width is reached or a side
    // is down to one pixel. A rectangle 10 wide and 4 high with width 5 gets two rings, as the
    // height goes 4, 2, 0.
    for (int i = 0; i < width && f.right - f.left > 1 && f.bottom - f.top > 1; ++i) {
        FrameRect(dc, &f, BrushOf(c));
        InflateRect(&f, -1, -1);
    }
}

namespace {
// Selects a new pen for the length of a scope. The old pen goes back before the new one is
// deleted, because a pen must not be deleted while selected. Two scopes in one block unwind in
// reverse, so the DC ends with its first pen.
struct TPenScope {
    HDC dc;
    HPEN pen, old;
    TPenScope(HDC d, COLORREF c, int w) : dc(d), pen(CreatePen(PS_SOLID, w, c)) {
        old = static_cast<HPEN>(SelectObject(dc, pen));
    }
    ~TPenScope() {
        SelectObject(dc, old);
        DeleteObject(pen);
    }
};
void Line(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}
// Rectangle leaves out the right and bottom coordinates: a box from 2 to 14 covers pixels 2 to 13.
void Box(HDC dc, int l, int t, int r, int b, COLORREF fill, COLORREF edge) {
    HBRUSH br = CreateSolidBrush(fill);
    HGDIOBJ ob = SelectObject(dc, br);
    TPenScope p(dc, edge, 1);
    Rectangle(dc, l, t, r, b);
    SelectObject(dc, ob);
    DeleteObject(br);
}
}  // namespace

// Draws within a 16 by 16 cell whose top left corner is x, y. Disabled glyphs get grey for each
// colour passed through col; the white fills bypass it and stay white. A value without a case
// draws nothing.
void DrawGlyph(HDC dc, int glyph, int x, int y, bool enabled) {
    auto col = [enabled](COLORREF c) { return enabled ? c : RGB(160, 160, 160); };
    switch (static_cast<TButtonGlyph>(glyph)) {
        case bgNone: return;
        case bgOk: {
            TPenScope p(dc, col(RGB(0, 140, 0)), 3);
            MoveToEx(dc, x + 2, y + 8, nullptr);
            LineTo(dc, x + 6, y + 12);
            LineTo(dc, x + 14, y + 3);
            return;
        }
        case bgCancel:
        case bgDelete: {
            TPenScope p(dc, col(RGB(200, 30, 30)), glyph == bgDelete ? 3 : 2);
            Line(dc, x + 3, y + 3, x + 13, y + 13);
            Line(dc, x + 13, y + 3, x + 3, y + 13);
            return;
        }
        case bgRefresh: {
            TPenScope p(dc, col(RGB(30, 100, 200)), 2);
            // Nearly a full circle, counter-clockwise from the top round to the right side,
            // with the arrow head at the top pointing on.
            Arc(dc, x + 2, y + 3, x + 14, y + 15, x + 8, y + 3, x + 14, y + 7);
            HBRUSH br = CreateSolidBrush(col(RGB(30, 100, 200)));
            HGDIOBJ ob = SelectObject(dc, br);
            POINT tri[3] = {{x + 7, y}, {x + 12, y + 3}, {x + 7, y + 6}};
            Polygon(dc, tri, 3);
            SelectObject(dc, ob);
            DeleteObject(br);
            return;
        }
        case bgExpand:
        case bgCollapse: {
            Box(dc, x + 2, y + 2, x + 14, y + 14, RGB(255, 255, 255), col(RGB(90, 110, 150)));
            TPenScope p(dc, col(RGB(20, 60, 140)), 2);
            Line(dc, x + 5, y + 8, x + 12, y + 8);
            // Both glyphs share the box and the horizontal bar; the vertical bar turns the minus
            // into a plus.
            if (glyph == bgExpand) Line(dc, x + 8, y + 5, x + 8, y + 12);
            return;
        }
        case bgEdit: {
            TPenScope p(dc, col(RGB(220, 150, 20)), 4);
            Line(dc, x + 4, y + 12, x + 12, y + 4);
            TPenScope q(dc, col(RGB(60, 60, 60)), 2);
            Line(dc, x + 2, y + 14, x + 4, y + 12);
            return;
        }
        case bgInsert: {
            TPenScope p(dc, col(RGB(0, 150, 0)), 3);
            Line(dc, x + 8, y + 2, x + 8, y + 14);
            Line(dc, x + 2, y + 8, x + 14, y + 8);
            return;
        }
        case bgSave: {
            Box(dc, x + 1, y + 1, x + 15, y + 15, col(RGB(40, 90, 170)), col(RGB(20, 50, 110)));
            Box(dc, x + 4, y + 2, x + 12, y + 7, RGB(255, 255, 255), RGB(255, 255, 255));
            Box(dc, x + 4, y + 10, x + 12, y + 15, col(RGB(200, 200, 200)), col(RGB(200, 200, 200)));
            return;
        }
        case bgCopy: {
            Box(dc, x + 1, y + 1, x + 10, y + 12, RGB(255, 255, 255), col(RGB(90, 90, 90)));
            Box(dc, x + 5, y + 4, x + 15, y + 15, RGB(255, 255, 255), col(RGB(40, 90, 170)));
            return;
        }
        case bgImport:
        case bgExport: {
            // An arrow into a tray (import) or out of it (export).
            const bool in = glyph == bgImport;
            TPenScope p(dc, col(in ? RGB(0, 130, 0) : RGB(30, 100, 200)), 3);
            // Offsets from y: the import arrow runs down from 1 to 10, the export arrow up from 10
            // to 2. The barbs start at 6, which lies behind the tip both ways.
            const int tip = in ? 10 : 2, tail = in ? 1 : 10;
            Line(dc, x + 8, y + tail, x + 8, y + tip);
            Line(dc, x + 4, y + 6, x + 8, y + tip);
            Line(dc, x + 12, y + 6, x + 8, y + tip);
            TPenScope q(dc, col(RGB(80, 80, 80)), 2);
            MoveToEx(dc, x + 2, y + 10, nullptr);
            LineTo(dc, x + 2, y + 14);
            LineTo(dc, x + 14, y + 14);
            LineTo(dc, x + 14, y + 10);
            return;
        }
    }
}

TShiftState CurrentShift() {
    TShiftState s = 0;
    // A negative value means the key is down. GetKeyState reports the state as of the message
    // being handled, so the modifiers match the key press even when messages are processed late.
    if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

// --- the window behind a control ------------------------------------------------------------

TWinImpl* TWinImpl::FromHwnd(HWND h) {
    if (!h) return nullptr;
    TImplCache& c = gImplCache;
    for (int i = 0; i < 4; ++i)
        if (c.Hwnd[i] == h) return c.Impl[i];
    // A miss reads the property and stores the answer, null included, in the slot filled longest
    // ago. Next runs 0, 1, 2, 3, 0, so a fifth window pushes out the first.
    auto* impl = static_cast<TWinImpl*>(GetPropW(h, kProp));
    c.Hwnd[c.Next] = h;
    c.Impl[c.Next] = impl;
    c.Next = (c.Next + 1) % 4;
    return impl;
}

// Destroying a window sends it messages, and none may reach this object any more. So the owner is
// cleared, the native procedure put back and the property removed, all before DestroyWindow.
TWinImpl::~TWinImpl() {
    FOwner = nullptr;
    // The window may already be gone, for instance destroyed together with its parent.
    if (FHwnd && IsWindow(FHwnd)) {
        HWND h = FHwnd;
        if (FOldProc) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FOldProc));
        RemoveImpl(h);
        FHwnd = nullptr;
        DestroyWindow(h);
    }
}

HWND TWinImpl::ParentHwnd() const {
    TControl* p = FOwner ? FOwner->Parent() : nullptr;
    return p ? static_cast<HWND>(p->Handle()) : nullptr;
}

// A null cls means our own window class. The last argument of CreateWindowExW carries this object
// to VclWndProc, which attaches it at WM_NCCREATE; native classes are attached after creation
// instead.
void TWinImpl::Create(const wchar_t* cls, DWORD style, DWORD exStyle, HWND parent) {
    TActCtxScope act;
    EnsureInit();
    if (!parent) parent = ParentHwnd();
    // Keeps a child from drawing over siblings that overlap it.
    if (style & WS_CHILD) style |= WS_CLIPSIBLINGS;
    // A form shows itself once its children exist.
    if (FOwner->Visible() && !dynamic_cast<TForm*>(FOwner)) style |= WS_VISIBLE;
    else style &= ~WS_VISIBLE;
    if (!FOwner->Enabled()) style |= WS_DISABLED;
    static int nextId = 1000;
    // For a child window this argument is its id, not a menu. Each id is used once, because
    // WM_MEASUREITEM names its control by id alone and WndProc has to find the right one.
    HMENU id = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)) : nullptr;
    FOwnClass = cls == nullptr;
    FSyncing = true;
    HWND h = CreateWindowExW(exStyle, cls ? cls : kWindowClass, W(FOwner->Text()).c_str(), style,
                             FOwner->Left(), FOwner->Top(), FOwner->Width(), FOwner->Height(),
                             parent, id, ModuleInstance(), this);
    FSyncing = false;
    if (!h) return;
    FHwnd = h;
    if (!FOwnClass) {
        // The property must be there before the procedure is swapped, since VclSubclassProc falls
        // back to DefWindowProcW when it finds no object, bypassing the native control.
        SetImpl(h, this);
        FOldProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(VclSubclassProc)));
    }
    // A new window knows nothing of the widget's font until it is told.
    SyncFont();
}

// Native controls must go on through their original procedure, where their behaviour lives; our
// own windows have only the system default.
LRESULT TWinImpl::Default(UINT msg, WPARAM wp, LPARAM lp) {
    if (FOldProc) return CallWindowProcW(FOldProc, FHwnd, msg, wp, lp);
    return DefWindowProcW(FHwnd, msg, wp, lp);
}

void TWinImpl::Focus() {
    if (FHwnd && GetFocus() != FHwnd && IsWindowVisible(FHwnd)) SetFocus(FHwnd);
}

void TWinImpl::SyncBounds() {
    if (!FHwnd) return;
    // While FSyncing is set, Changed skips SyncBounds, so a bounds change reported back during
    // SetWindowPos does not start another one.
    FSyncing = true;
    SetWindowPos(FHwnd, nullptr, FOwner->Left(), FOwner->Top(), FOwner->Width(), FOwner->Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    FSyncing = false;
}

void TWinImpl::SyncText() {
    if (!FHwnd) return;
    FSyncing = true;
    SetWindowTextW(FHwnd, W(FOwner->Text()).c_str());
    FSyncing = false;
    // Native controls redraw themselves on new text, but our own windows draw it in Paint and need
    // a repaint.
    if (FOwnClass) InvalidateRect(FHwnd, nullptr, FALSE);
}

void TWinImpl::SyncFont() {
    // The control uses the font without owning it, which works because FontHandle keeps its fonts
    // alive.
    if (FHwnd) SendMessageW(FHwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(FOwner->Font())), TRUE);
}

// Applies only the parts named by the bits in what. The repaint comes last, after the window has
// its new bounds, text and font.
void TWinImpl::Changed(unsigned what) {
    if (!FHwnd || !FOwner) return;
    if ((what & chBounds) && !FSyncing) SyncBounds();
    if (what & chText) SyncText();
    if (what & chFont) SyncFont();
    if (what & chEnabled) EnableWindow(FHwnd, FOwner->Enabled());
    // SW_SHOWNA shows the window without activating it, so a control that appears does not take
    // the focus.
    if (what & chVisible) ShowWindow(FHwnd, FOwner->Visible() ? SW_SHOWNA : SW_HIDE);
    if (what & (chColor | chFocus | chStyle | chFont | chState)) InvalidateRect(FHwnd, nullptr, TRUE);
}

void TWinImpl::Paint(HDC dc, const RECT& client) { FillSolid(dc, client, FOwner->DisplayColor()); }

// By default the background is everything Paint draws, over the full client area. An override of
// Paint that calls PaintBackground therefore needs its own PaintBackground too, as TPanelImpl has,
// or the two would call each other without end.
void TWinImpl::PaintBackground(HDC dc, const RECT& rc) {
    RECT c;
    GetClientRect(FHwnd, &c);
    Paint(dc, c);
}

void TWinImpl::PaintParentBackground(HDC dc) {
    HWND parent = GetParent(FHwnd);
    RECT rc;
    GetClientRect(FHwnd, &rc);
    TWinImpl* p = FromHwnd(parent);
    // Only windows of our own class can paint into a foreign DC here; behind a native or unknown
    // parent a flat colour has to do.
    if (!p || !p->FOwnClass || !p->FOwner) {
        TColor c = FOwner->Parent() ? FOwner->Parent()->DisplayColor() : clBtnFace;
        FillSolid(dc, rc, c);
        return;
    }
    // Shifts the origin so the parent paints in its own coordinates while the right part lands in
    // this window. For a child at 10, 20 the origin becomes -10, -20, and the parent's pixel 10,
    // 20 falls on 0, 0.
    POINT pt{0, 0};
    MapWindowPoints(FHwnd, parent, &pt, 1);
    POINT old;
    SetViewportOrgEx(dc, -pt.x, -pt.y, &old);
    RECT prc{pt.x, pt.y, pt.x + rc.right, pt.y + rc.bottom};
    // Clip regions are in device units, which the shifted origin does not affect, so this one
    // starts at 0, 0. The DC takes a copy, and the region can be deleted afterwards.
    HRGN clip = CreateRectRgn(0, 0, rc.right, rc.bottom);
    SelectClipRgn(dc, clip);
    p->PaintBackground(dc, prc);
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
    SetViewportOrgEx(dc, old.x, old.y, nullptr);
}

void TWinImpl::PaintBuffered(const std::function<void(HDC, const RECT&)>& paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(FHwnd, &ps);
    RECT rc;
    GetClientRect(FHwnd, &rc);
    HDC mem = CreateCompatibleDC(dc);
    // The bitmap is made to match dc, not mem: a fresh memory DC holds a monochrome bitmap, and a
    // match for that would lose the colours. An empty window still gets one pixel each way.
    HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right > 0 ? rc.right : 1, rc.bottom > 0 ? rc.bottom : 1);
    HGDIOBJ old = SelectObject(mem, bmp);
    // A given function replaces the virtual Paint for this one call.
    if (paint) paint(mem, rc);
    else Paint(mem, rc);
    BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory DC before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    EndPaint(FHwnd, &ps);
}

// Windows sends these messages to a control's parent, but the code for them sits in the control's
// own TWinImpl. False means nobody took the message, and the parent's WndProc then passes it to
// Default.
bool ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND:
            // Commands from menus and accelerators carry no window handle and are not reflected.
            if (lp)
                if (TWinImpl* c = TWinImpl::FromHwnd(reinterpret_cast<HWND>(lp)))
                    if (c->Owner() && c->OnCommand(HIWORD(wp))) {
                        result = 0;
                        return true;
                    }
            return false;
        case WM_NOTIFY: {
            auto* nm = reinterpret_cast<NMHDR*>(lp);
            if (TWinImpl* c = TWinImpl::FromHwnd(nm->hwndFrom))
                if (c->Owner()) {
                    // The result is zeroed first, so OnNotify sets it only when the control
                    // expects another answer.
                    result = 0;
                    return c->OnNotify(nm, result);
                }
            return false;
        }
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            if (TWinImpl* c = TWinImpl::FromHwnd(di->hwndItem))
                if (c->Owner() && c->OnDrawItem(di)) {
                    result = TRUE;
                    return true;
                }
            return false;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
            if (TWinImpl* c = TWinImpl::FromHwnd(reinterpret_cast<HWND>(lp)))
                if (c->Owner())
                    if (HBRUSH b = c->OnCtlColor(reinterpret_cast<HDC>(wp))) {
                        result = reinterpret_cast<LRESULT>(b);
                        return true;
                    }
            return false;
        default: return false;
    }
}

LRESULT TWinImpl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT r = 0;
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_DRAWITEM:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
            if (ReflectToChild(msg, wp, lp, r)) return r;
            break;
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            if (TWinImpl* c = FromHwnd(GetDlgItem(FHwnd, static_cast<int>(mi->CtlID))))
                if (c->Owner() && c->OnMeasureItem(mi)) return TRUE;
            break;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            FSkipChar = 0;
            int key = static_cast<int>(wp);
            TControl* owner = FOwner;
            // KeyDown can change key: zero means the widget used it up, and another value goes on
            // to the default procedure in its place.
            owner->KeyDown(key, CurrentShift());
            if (!key) {
                // An Alt+letter the widget took (an accelerator) still goes past the default
                // procedure, which otherwise takes the Alt key's release for a menu call and
                // swallows the clicks that follow.
                if (msg == WM_SYSKEYDOWN && ((wp >= 'A' && wp <= 'Z') || (wp >= '0' && wp <= '9')))
                    DefWindowProcW(FHwnd, msg, wp, lp);
                // The WM_CHAR for this key is already on its way when WM_KEYDOWN arrives, so its
                // character is noted and dropped there. A Return taken by the widget sets 13, and
                // the following character 13 goes no further. Each new key press clears the note.
                if (wp == VK_RETURN) FSkipChar = 13;
                else if (wp == VK_ESCAPE) FSkipChar = 27;
                else if (wp == VK_TAB) FSkipChar = 9;
                else if (wp == VK_SPACE) FSkipChar = 32;
                return 0;
            }
            wp = static_cast<WPARAM>(key);
            break;
        }
        case WM_CHAR: {
            if (FSkipChar && static_cast<int>(wp) == FSkipChar) {
                FSkipChar = 0;
                return 0;
            }
            std::wstring ws(1, static_cast<wchar_t>(wp));
            std::string s = A(ws);
            char c = s.empty() ? '?' : s[0];
            // KeyPress can change the character as well: zero drops it, and 'a' changed to 'A'
            // reaches the control as 'A'.
            FOwner->KeyPress(c);
            if (!c) return 0;
            std::wstring back = W(std::string(1, c));
            wp = back.empty() ? wp : back[0];
            break;
        }
        case WM_SETFOCUS:
            // Windows can move the focus by itself, and the widget learns of it here. The Focused
            // test ends the circle in which SetFocus on the widget leads back to this window.
            if (FOwner->IsFocusable() && !FOwner->Focused()) {
                if (TForm* f = FOwner->ParentForm()) {
                    (void)f;
                    FOwner->SetFocus();
                }
            }
            break;
        case WM_ERASEBKGND:
            // PaintBuffered covers the whole client area, so erasing first would only cause
            // flicker; 1 tells Windows that it is done.
            if (FOwnClass) return 1;
            break;
        case WM_PAINT:
            if (FOwnClass) {
                PaintBuffered();
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            // The default procedure does not move the focus on a click, so our own windows ask for
            // it.
            if (FOwnClass && FOwner->IsFocusable()) FOwner->SetFocus();
            break;
        default: break;
    }
    return Default(msg, wp, lp);
}

LRESULT CALLBACK VclWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* impl = TWinImpl::FromHwnd(h);
    if (!impl && msg == WM_NCCREATE) {
        impl = static_cast<TWinImpl*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        if (impl) {
            // CreateWindowExW has not returned yet, but the messages that follow already run
            // through WndProc, which needs FHwnd.
            impl->FHwnd = h;
            SetImpl(h, impl);
        }
    }
    // This is the last message a window gets. Clearing FHwnd keeps later calls, the destructor
    // included, away from a handle that is no longer valid.
    if (msg == WM_NCDESTROY) {
        if (impl) impl->FHwnd = nullptr;
        RemoveImpl(h);
        return DefWindowProcW(h, msg, wp, lp);
    }
    if (!impl || !impl->FOwner) return DefWindowProcW(h, msg, wp, lp);
    // A C++ exception must never unwind through Windows' frames.
    try {
        return impl->WndProc(msg, wp, lp);
    } catch (...) {
        Application().HandleException();
        return 0;
    }
}

LRESULT CALLBACK VclSubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* impl = TWinImpl::FromHwnd(h);
    if (!impl) return DefWindowProcW(h, msg, wp, lp);
    WNDPROC old = impl->FOldProc;
    if (msg == WM_NCDESTROY) {
        impl->FHwnd = nullptr;
        // The native control gets its own procedure back and still receives WM_NCDESTROY through
        // it, so that it can free its own data.
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemoveImpl(h);
        return CallWindowProcW(old, h, msg, wp, lp);
    }
    // The owner is cleared once destruction of the object has begun; from then on only the native
    // procedure may run.
    if (!impl->FOwner) return CallWindowProcW(old, h, msg, wp, lp);
    try {
        return impl->WndProc(msg, wp, lp);
    } catch (...) {
        Application().HandleException();
        return 0;
    }
}

}  // namespace vcl::win32
