// The base of every widget. A control keeps its whole state here (text, bounds, alignment,
// anchors, colour, font, visibility, enabled state, tab order, parent and children); the backend
// only mirrors it on the screen (Win32) or not at all (headless), and turns user input back into
// the same public calls a test makes (Click, KeyDown, KeyPress, SetFocus...).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Graphics.h"

namespace vcl {

class TControl;
class TForm;

using TNotifyEvent = std::function<void(TControl& sender)>;
using TKeyEvent = std::function<void(TControl& sender, int& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TControl& sender, char& key)>;

// What changed in a control's state; the backend repaints or updates that part.
enum TChange : unsigned {
    chText = 1u << 0,
    chBounds = 1u << 1,
    chVisible = 1u << 2,
    chEnabled = 1u << 3,
    chColor = 1u << 4,
    chFont = 1u << 5,
    chItems = 1u << 6,  // the list of items, nodes, columns or pages
    chState = 1u << 7,  // selection, item index, check marks, position, active page
    chStyle = 1u << 8,  // read-only, alignment, border and other settings
    chFocus = 1u << 9,  // the control got or lost the focus (focus colour)
    chAll = 0xFFFFu,
};

// The backend's mirror of one control: a window in the Win32 backend, nothing headless.
class TControlImpl {
public:
    virtual ~TControlImpl() = default;
    // The control's state changed (TChange flags); mirror it.
    virtual void Changed(unsigned what) = 0;
    // Give the native window the keyboard focus.
    virtual void Focus() {}
    // HWND in the Win32 backend.
    virtual void* Handle() const = 0;
};

// The smallest size a control takes, whatever its parent's layout gives it (0: no limit).
// Under it the control stops shrinking and its parent clips it, so that nothing in it overlaps.
struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
};

class TControl {
public:
    explicit TControl(TControl* parent = nullptr);
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    // --- identity and tree -------------------------------------------------------------------
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    TControl* Parent() const { return FParent; }
    // Not an ownership change: the owner keeps the object (member or unique_ptr). A control
    // destroyed first leaves its parent; a parent destroyed first orphans its children.
    void SetParent(TControl* parent);
    int ControlCount() const { return static_cast<int>(FChildren.size()); }
    TControl* Controls(int i) const { return FChildren.at(static_cast<size_t>(i)); }
    // The form the control sits on (the control itself for a form); nullptr when none.
    TForm* ParentForm() const;
    // Depth-first search of the children by Name (exact) or by caption/text (exact).
    TControl* FindControl(std::string_view name) const;
    TControl* FindByCaption(std::string_view caption) const;
    std::vector<TControl*> TabList() const { return FTabList; }
    template <class T>
    T* Find(std::string_view name) const {
        return dynamic_cast<T*>(FindControl(name));
    }

    // --- text ----------------------------------------------------------------------------------
    // Caption and Text are one piece of state, as in the class library.
    const std::string& Caption() const { return FText; }
    void SetCaption(const std::string& s) { SetText(s); }
    const std::string& Text() const { return FText; }
    virtual void SetText(const std::string& s);

    // --- bounds and layout -------------------------------------------------------------------
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Rect(FLeft, FTop, FLeft + FWidth, FTop + FHeight); }
    // The area children are laid out in, in the control's own coordinates.
    virtual TRect ClientRect() const { return Rect(0, 0, FWidth, FHeight); }
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign a);
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors a) { FAnchors = a; }
    // Lays the children out again (aligned ones) in the client area.
    void Realign();
    // Set before the control is laid out; SetBounds keeps to it.
    TSizeConstraints Constraints;

    // --- look ---------------------------------------------------------------------------------
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, and every parent too.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    // Enabled, and every parent too.
    bool EnabledInTree() const;
    // clDefault: the kind's default (window colour for edits and lists, button face for forms).
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    // The colour the backend paints: Color, or the parent's for clDefault where it applies.
    virtual TColor DisplayColor() const;
    // The own font once set, else the parent's (ParentFont).
    const TFont& Font() const;
    void SetFont(const TFont& f);
    bool ParentFont() const { return !FHasFont; }
    void SetParentFont(bool v);
    // Shortcuts that change one attribute of the own font.
    void SetFontStyle(TFontStyles s);
    void SetFontColor(TColor c);

    std::string Hint;
    bool ShowHint = false;
    int Tag = 0;

    // --- focus and tab order ------------------------------------------------------------------
    // Position among the siblings in the tab order; setting it moves the control there.
    int TabOrder() const;
    void SetTabOrder(int v);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v) { FTabStop = v; }
    // Kinds that can take the keyboard focus (edits, lists, buttons, trees, grids).
    virtual bool IsFocusable() const { return false; }
    bool CanFocus() const { return IsFocusable() && Showing() && EnabledInTree(); }
    bool Focused() const;
    // Moves the focus here: OnExit of the control that had it, then OnEnter of this one.
    void SetFocus();
    // Enter moves the focus to the next control, as Tab does (a field setting of the styled
    // edits the module's dialogs use).
    bool ReturnIsTab = false;

    // --- input --------------------------------------------------------------------------------
    // A key went down: the form's dialog keys first (Tab moves the focus, Esc presses the
    // cancel button, Enter the focused or the default button), then the form's OnKeyDown when
    // it has KeyPreview, then the control's OnKeyDown; key = 0 stops it at any stage.
    void KeyDown(int& key, TShiftState shift = 0);
    // A character: the form's OnKeyPress (KeyPreview), the control's OnKeyPress, then the
    // control's own handling (an edit inserts it). key = 0 discards it.
    void KeyPress(char& key);
    // KeyDown and, unless consumed, the character the key types (Enter 13, Esc 27, Back 8,
    // Space 32, digits and letters); what a test calls for one key stroke.
    void PressKey(int key, TShiftState shift = 0);
    // Each character through KeyPress, as typed.
    void TypeText(std::string_view text);
    virtual void Click();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    // --- backend ------------------------------------------------------------------------------
    bool HandleAllocated() const { return FImpl != nullptr; }
    // Creates the backend's window (and the children's) when the parent has one; forms create
    // theirs when shown. Headless: never allocates.
    void HandleNeeded();
    void DestroyHandle();
    TControlImpl* Impl() const { return FImpl.get(); }
    void* Handle() const { return FImpl ? FImpl->Handle() : nullptr; }
    // Tells the backend (and the layout) that part of the state changed.
    void Changed(unsigned what);

    // Runs an event handler through the application's dispatch: an exception leaving it is
    // shown once in an error box and goes no further.
    template <class Event, class... Args>
    static void Fire(const Event& ev, Args&&... args);

protected:
    virtual std::unique_ptr<TControlImpl> CreateImpl() = 0;
    // The widget's own reaction to a change of its state (before the backend's).
    virtual void StateChanged(unsigned what) {}
    // The control's own reaction to a key or character nobody consumed (headless: what the
    // native control would do; Win32: the native control does it).
    virtual void DefaultKeyDown(int& key, TShiftState shift) {}
    virtual void DefaultKeyPress(char& key) {}
    // Whether the control consumes this key itself instead of the form's dialog handling.
    virtual bool WantsKey(int key) const { return false; }
    // A list the control has open (a drop-down list), and closing it.
    virtual bool HasOpenPopup() const { return false; }
    virtual void ClosePopup() {}
    static TControl* OpenPopupIn(const TControl& parent);
    // Focus arrives or leaves (OnEnter/OnExit run here).
    virtual void DoEnter();
    virtual void DoExit();
    // Bounds set by the layout without moving anchored children twice.
    void SetBoundsFromLayout(int left, int top, int width, int height);
    // Notification to a parent that its client size changed: moves anchored children.
    void ClientResized(int oldW, int oldH);
    // After the client area changed size and the children were laid out (a panel's OnResize).
    virtual void Resized() {}

private:
    friend class TForm;
    void AddChild(TControl* c);
    void RemoveChild(TControl* c);

    std::string FName;
    std::string FText;
    TControl* FParent = nullptr;
    std::vector<TControl*> FChildren;
    std::vector<TControl*> FTabList;  // children in tab order
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    TAnchors FAnchors = akLeft | akTop;
    bool FVisible = true;
    bool FEnabled = true;
    bool FTabStop = true;
    bool FHasFont = false;
    bool FRealigning = false;
    TColor FColor = clDefault;
    TFont FFont;
    std::unique_ptr<TControlImpl> FImpl;
};

}  // namespace vcl

#include "platform/ui/Application.h"

template <class Event, class... Args>
void vcl::TControl::Fire(const Event& ev, Args&&... args) {
    if (!ev) return;
    Application().Dispatch([&] { ev(std::forward<Args>(args)...); });
}
