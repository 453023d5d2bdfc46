/*
 * Maintains a tree of controls and passes layout, inherited looks, focus and keys through it.
 * FChildren holds the child order and FTabList the tab order; AddChild and RemoveChild update
 * both. Changed carries a state change to StateChanged and then to the native implementation if
 * there is one, so a control also works without a handle. A new client size leads from SetBounds
 * through ClientResized to Realign, which calls SetBounds on the children in turn. Key input runs
 * inside Application().Dispatch and stops once a stage sets the key to zero.
 */
#include "platform/ui/Control.h"

#include <algorithm>

#include "platform/ui/Form.h"

namespace vcl {

TControl::TControl(TControl* parent) {
    if (parent) SetParent(parent);
}

// Children are not owned: they are only cut loose, with a null parent, and live on. Their handles
// go first, while the tree still links them to this control.
TControl::~TControl() {
    DestroyHandle();
    if (FParent) FParent->RemoveChild(this);
    for (TControl* c : FChildren) c->FParent = nullptr;
    FChildren.clear();
    FTabList.clear();
}

namespace {
// Walks up from c, so root counts as part of its own subtree and a null c gives false.
bool InSubtree(const TControl* root, const TControl* c) {
    for (; c; c = c->Parent())
        if (c == root) return true;
    return false;
}
}  // namespace

void TControl::AddChild(TControl* c) {
    FChildren.push_back(c);
    FTabList.push_back(c);
}

void TControl::RemoveChild(TControl* c) {
    // The form must not keep focus on a control that leaves it.
    if (TForm* f = ParentForm())
        if (f->FActiveControl && InSubtree(c, f->FActiveControl)) f->FActiveControl = nullptr;
    FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), c), FChildren.end());
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), c), FTabList.end());
    c->FParent = nullptr;
    // An aligned control leaves a gap, which its former siblings now fill.
    if (c->Align() != alNone) Realign();
}

void TControl::SetParent(TControl* parent) {
    if (parent == FParent) return;
    if (FParent) FParent->RemoveChild(this);
    // The implementation was created under the old parent, so it is dropped here and rebuilt below
    // only if the new parent has a handle. With a null parent the control stays without one.
    if (FImpl) DestroyHandle();
    FParent = parent;
    if (!parent) return;
    parent->AddChild(this);
    if (FAlign != alNone) parent->Realign();
    if (parent->HandleAllocated()) HandleNeeded();
}

// The search starts at the control itself, so a form returns itself. Callers that mean an
// enclosing form therefore also test f != this.
TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c) {
        if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
        c = c->FParent;
    }
    return nullptr;
}

// Depth first: a child's whole subtree is searched before its next sibling, and the first match
// wins when names repeat. The control itself is not tested.
TControl* TControl::FindControl(std::string_view name) const {
    for (TControl* c : FChildren) {
        if (c->FName == name) return c;
        if (TControl* r = c->FindControl(name)) return r;
    }
    return nullptr;
}

TControl* TControl::FindByCaption(std::string_view caption) const {
    for (TControl* c : FChildren) {
        if (c->FText == caption) return c;
        if (TControl* r = c->FindByCaption(caption)) return r;
    }
    return nullptr;
}

void TControl::SetText(const std::string& s) {
    if (s == FText) return;
    FText = s;
    Changed(chText);
}

// --- bounds and layout ---------------------------------------------------------------------

void TControl::SetBounds(int left, int top, int width, int height) {
    // The minimum beats the requested size, and a negative size becomes at least 0.
    width = std::max(width, std::max(Constraints.MinWidth, 0));
    height = std::max(height, std::max(Constraints.MinHeight, 0));
    if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
    // The client size is taken before the fields change, so that a plain move, which leaves it
    // equal, does not lay out the children again.
    TRect oldClient = ClientRect();
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    Changed(chBounds);
    TRect nc = ClientRect();
    if (nc.Width() != oldClient.Width() || nc.Height() != oldClient.Height()) {
        ClientResized(oldClient.Width(), oldClient.Height());
        Resized();
    }
    // While the parent is placing its children, FRealigning is set, and this call must not start
    // another pass for each of them.
    if (FParent && FAlign != alNone && !FParent->FRealigning) FParent->Realign();
}

void TControl::SetBoundsFromLayout(int left, int top, int width, int height) {
    SetBounds(left, top, width, height);
}

// Applies anchors to the children without alignment, then lays out the aligned ones. If the client
// grows from 200 to 260 wide, dw is 60: a child anchored left and right gets 60 wider, one
// anchored right only moves by 60, one with neither moves by 30, and one anchored left only stays.
// Heights work the same way with top and bottom.
void TControl::ClientResized(int oldW, int oldH) {
    TRect r = ClientRect();
    int dw = r.Width() - oldW, dh = r.Height() - oldH;
    if (dw || dh) {
        for (TControl* c : FChildren) {
            if (c->FAlign != alNone) continue;
            int l = c->FLeft, t = c->FTop, w = c->FWidth, h = c->FHeight;
            if (c->FAnchors & akRight) {
                if (c->FAnchors & akLeft) w += dw; else l += dw;
            } else if (!(c->FAnchors & akLeft)) {
                l += dw / 2;
            }
            if (c->FAnchors & akBottom) {
                if (c->FAnchors & akTop) h += dh; else t += dh;
            } else if (!(c->FAnchors & akTop)) {
                t += dh / 2;
            }
            c->SetBounds(l, t, w, h);
        }
    }
    Realign();
}

void TControl::SetAlign(TAlign a) {
    if (a == FAlign) return;
    FAlign = a;
    if (FParent) FParent->Realign();
}

void TControl::Realign() {
    // Placing a child can lead back here through SetBounds, so a nested call returns at once.
    if (FRealigning) return;
    FRealigning = true;
    TRect r = ClientRect();
    auto place = [&](TAlign which) {
        // The list is gathered and sorted before any child moves, since the order depends on the
        // current positions. Hidden children take no space, and the stable sort leaves equal
        // positions in child order.
        std::vector<TControl*> list;
        for (TControl* c : FChildren)
            if (c->FAlign == which && c->FVisible) list.push_back(c);
        // The order the controls stand in: top ones by Top, bottom ones from the bottom up...
        std::stable_sort(list.begin(), list.end(), [which](TControl* a, TControl* b) {
            switch (which) {
                case alTop: return a->FTop < b->FTop;
                case alBottom: return a->FTop + a->FHeight > b->FTop + b->FHeight;
                case alLeft: return a->FLeft < b->FLeft;
                case alRight: return a->FLeft + a->FWidth > b->FLeft + b->FWidth;
                default: return false;
            }
        });
        for (TControl* c : list) {
            switch (which) {
                case alTop:
                    c->SetBounds(r.Left, r.Top, r.Width(), c->FHeight);
                    r.Top += c->FHeight;
                    break;
                case alBottom:
                    c->SetBounds(r.Left, r.Bottom - c->FHeight, r.Width(), c->FHeight);
                    // A control may take another height as its width changes (a bar whose
                    // row wraps): placed again at its new height.
                    c->SetBounds(r.Left, r.Bottom - c->FHeight, c->FWidth, c->FHeight);
                    r.Bottom -= c->FHeight;
                    break;
                case alLeft:
                    c->SetBounds(r.Left, r.Top, c->FWidth, r.Height());
                    r.Left += c->FWidth;
                    break;
                case alRight:
                    c->SetBounds(r.Right - c->FWidth, r.Top, c->FWidth, r.Height());
                    r.Right -= c->FWidth;
                    break;
                case alClient:
                    c->SetBounds(r.Left, r.Top, std::max(r.Width(), 0), std::max(r.Height(), 0));
                    break;
                default: break;
            }
        }
    };
    // Each pass cuts its strip from r, so earlier alignments get the corners. In a 300 by 200
    // client, a top bar of 30, a bottom bar of 20 and a left panel of 50 leave 250 by 150 for
    // alClient, which must come last to get what remains.
    place(alTop);
    place(alBottom);
    place(alLeft);
    place(alRight);
    place(alClient);
    FRealigning = false;
}

// --- look ------------------------------------------------------------------------------------

void TControl::SetVisible(bool v) {
    // Hiding a control that holds the focus, itself or in a descendant, clears the form's active
    // control. Hiding the form itself keeps it, so the f != this test matters.
    if (v == FVisible) return;
    FVisible = v;
    if (!v)
        if (TForm* f = ParentForm())
            if (f != this && f->FActiveControl && InSubtree(this, f->FActiveControl))
                f->FActiveControl = nullptr;
    Changed(chVisible);
    if (FParent && FAlign != alNone) FParent->Realign();
}

bool TControl::Showing() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FVisible) return false;
    return true;
}

void TControl::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    Changed(chEnabled);
}

bool TControl::EnabledInTree() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FEnabled) return false;
    return true;
}

void TControl::SetColor(TColor c) {
    if (c == FColor) return;
    FColor = c;
    Changed(chColor);
}

// clDefault means the colour is inherited: the nearest ancestor with one of its own decides, and
// clBtnFace applies when none has.
TColor TControl::DisplayColor() const {
    if (FColor != clDefault) return FColor;
    return FParent ? FParent->DisplayColor() : clBtnFace;
}

const TFont& TControl::Font() const {
    if (FHasFont || !FParent) return FFont;
    return FParent->Font();
}

namespace {
// Stops at a child with its own font, because everything below that child inherits from it and
// sees no change.
void FontChangedTree(TControl& c) {
    c.Changed(chFont);
    for (int i = 0; i < c.ControlCount(); ++i)
        if (c.Controls(i)->ParentFont()) FontChangedTree(*c.Controls(i));
}
}  // namespace

void TControl::SetFont(const TFont& f) {
    if (FHasFont && f == FFont) return;
    FFont = f;
    FHasFont = true;
    FontChangedTree(*this);
}

void TControl::SetParentFont(bool v) {
    if (v == !FHasFont) return;
    if (v) {
        FHasFont = false;
    } else {
        // The inherited font must be copied before FHasFont is set; afterwards Font() would return
        // the old FFont. The control thus looks the same until its font is changed.
        FFont = Font();
        FHasFont = true;
    }
    FontChangedTree(*this);
}

void TControl::SetFontStyle(TFontStyles s) {
    // Starts from the font in effect, inherited or not. SetFont then makes the result the
    // control's own, so later font changes in the parent no longer reach it.
    TFont f = Font();
    f.Style = s;
    SetFont(f);
}

void TControl::SetFontColor(TColor c) {
    TFont f = Font();
    f.Color = c;
    SetFont(f);
}

// --- focus and tab order ---------------------------------------------------------------------

int TControl::TabOrder() const {
    if (!FParent) return -1;
    auto& l = FParent->FTabList;
    return static_cast<int>(std::find(l.begin(), l.end(), this) - l.begin());
}

void TControl::SetTabOrder(int v) {
    if (!FParent) return;
    auto& l = FParent->FTabList;
    // The control is taken out before the clamp, so v counts positions among its siblings. With
    // three controls in the list, two remain, and a v of 9 becomes 2, the end.
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
    v = std::clamp(v, 0, static_cast<int>(l.size()));
    l.insert(l.begin() + v, this);
}

bool TControl::Focused() const {
    TForm* f = ParentForm();
    return f && f->ActiveControl() == this && Showing();
}

void TControl::SetFocus() {
    if (TForm* f = ParentForm()) f->FocusControl(this);
}

// --- input -----------------------------------------------------------------------------------

TControl* TControl::OpenPopupIn(const TControl& parent) {
    // Depth first, so the first open popup in child order is returned, however deeply it is
    // nested.
    for (TControl* c : parent.FChildren) {
        if (c->HasOpenPopup()) return c;
        if (TControl* inner = OpenPopupIn(*c)) return inner;
    }
    return nullptr;
}

// After the popup check, the key goes to the form's dialog keys, the form's preview handler, the
// control's handler and the default action, in that order. Because key is a reference, each stage
// can replace it for the next or zero it to stop.
void TControl::KeyDown(int& key, TShiftState shift) {
    Application().Dispatch([&] {
        TForm* f = ParentForm();
        // Esc while a list of the form is open closes the list alone, as on Windows: neither
        // the form's dialog keys, its key preview nor a handler sees it. The list need not have
        // the focus: a handler may have moved it on while the click opened the list.
        if (key == vkEscape && f)
            if (TControl* open = OpenPopupIn(*f)) {
                open->ClosePopup();
                key = 0;
                return;
            }
        // Letters reach the form for a button's accelerator (&Sim: S, Alt+S).
        bool dialogKey = key == vkTab || key == vkReturn || key == vkEscape ||
                         (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
        // A control can keep a dialog key through WantsKey, but Ctrl+Tab is offered to the form
        // regardless, which leaves a way out of a control that takes Tab.
        if (dialogKey && (!WantsKey(key) || (key == vkTab && (shift & ssCtrl))) && f &&
            f->DialogKey(key, shift, this)) {
            key = 0;
            return;
        }
        // Without f != this, a form handling its own key would run the same handler twice.
        if (f && f != this && f->KeyPreview() && f->OnKeyDown) {
            f->OnKeyDown(*f, key, shift);
            if (!key) return;
        }
        if (OnKeyDown) {
            OnKeyDown(*this, key, shift);
            if (!key) return;
        }
        DefaultKeyDown(key, shift);
    });
}

void TControl::KeyPress(char& key) {
    Application().Dispatch([&] {
        TForm* f = ParentForm();
        if (f && f != this && f->KeyPreview() && f->OnKeyPress) {
            f->OnKeyPress(*f, key);
            if (!key) return;
        }
        if (OnKeyPress) {
            OnKeyPress(*this, key);
            if (!key) return;
        }
        // Tested after both handlers, so they still see Return and can change or swallow it before
        // the focus moves on.
        if (key == '\r' && ReturnIsTab && f) {
            key = 0;
            f->SelectNext(this, true);
            return;
        }
        DefaultKeyPress(key);
    });
}

// Simulates a full key stroke: key down, then the character unless a handler zeroed the key.
// Letter codes are upper case, so 'A' (65) without Shift types 'a' (97). Ctrl or Alt suppresses
// the character, and a key such as Tab has none.
void TControl::PressKey(int key, TShiftState shift) {
    int k = key;
    KeyDown(k, shift);
    if (!k) return;
    char ch = 0;
    if (k == vkReturn || k == vkEscape || k == vkBack || k == vkSpace) ch = static_cast<char>(k);
    else if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z'))
        ch = static_cast<char>((k >= 'A' && !(shift & ssShift)) ? k + 32 : k);
    if (ch && !(shift & (ssCtrl | ssAlt))) KeyPress(ch);
}

void TControl::TypeText(std::string_view text) {
    for (char c : text) {
        char k = c;
        KeyPress(k);
    }
}

void TControl::DoEnter() { Fire(OnEnter, *this); }
void TControl::DoExit() { Fire(OnExit, *this); }

void TControl::Click() {
    if (!EnabledInTree()) return;
    Fire(OnClick, *this);
}

// --- backend ---------------------------------------------------------------------------------

void TControl::HandleNeeded() {
    // A handle is created only once the parent has one; a control without a parent can start the
    // chain. When this control already has a handle, the call still goes on to the children, which
    // lets newly added ones catch up. The tab list is copied for that loop, so a change to it
    // during creation cannot upset the iteration.
    if (!FImpl) {
        if (FParent && !FParent->HandleAllocated()) return;
        FImpl = CreateImpl();
        if (!FImpl) return;
    }
    // Children in tab order, so the native z-order (and Tab) follows it.
    for (TControl* c : std::vector<TControl*>(FTabList)) c->HandleNeeded();
}

// Goes bottom up, so no child implementation outlives that of its parent.
void TControl::DestroyHandle() {
    for (TControl* c : FChildren) c->DestroyHandle();
    FImpl.reset();
}

void TControl::Changed(unsigned what) {
    // The control's own reaction comes first, and it happens with or without a handle.
    StateChanged(what);
    if (FImpl) FImpl->Changed(what);
}

}  // namespace vcl
