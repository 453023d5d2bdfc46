// Win32 trees: the native tree control mirrors the nodes (each item's lParam is its node);
// custom draw asks the widget for each node's colours.
#include "platform/ui/TreeView.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

class TTreeViewImpl final : public vcl::TTreeViewImpl {
public:
    explicit TTreeViewImpl(TTreeView& t) : FBase(t), FTree(t) {
        FBase.Create(WC_TREEVIEWW, WS_CHILD | WS_TABSTOP | StyleBits(), WS_EX_CLIENTEDGE);
        FBase.Setup(this);
        TreeView_SetIndent(Hwnd(), FTree.Indent());
        for (TTreeNode* n = FTree.Items().GetFirstNode(); n; n = n->GetNext()) Insert(*n);
        for (TTreeNode* n = FTree.Items().GetFirstNode(); n; n = n->GetNext())
            if (n->Expanded()) NodeChanged(*n);
        SelectionChanged();
    }

    DWORD StyleBits() const {
        DWORD s = 0;
        if (FTree.ShowLines) s |= TVS_HASLINES;
        if (FTree.ShowButtons) s |= TVS_HASBUTTONS;
        if (FTree.ShowRoot) s |= TVS_LINESATROOT;
        if (!FTree.HideSelection()) s |= TVS_SHOWSELALWAYS;
        if (!FTree.ReadOnly) s |= TVS_EDITLABELS;
        return s;
    }

    HWND Hwnd() const { return FBase.Hwnd(); }
    void* Handle() const override { return FBase.Handle(); }
    void Focus() override { FBase.Focus(); }

    void Changed(unsigned what) override {
        if (!Hwnd()) return;
        if (what & chStyle) {
            LONG s = GetWindowLongW(Hwnd(), GWL_STYLE);
            s &= ~(TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_EDITLABELS);
            SetWindowLongW(Hwnd(), GWL_STYLE, s | static_cast<LONG>(StyleBits()));
            TreeView_SetIndent(Hwnd(), FTree.Indent());
            if (FTree.Items().Updating() != FRedrawOff) {
                FRedrawOff = FTree.Items().Updating();
                if (FRedrawOff)
                    FTopNode = NodeOf(reinterpret_cast<HTREEITEM>(
                        Send(TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)));
                Send(WM_SETREDRAW, !FRedrawOff, 0);
                // The control lays out its items again only when it may draw.
                if (!FRedrawOff) KeepTop();
                if (!FRedrawOff) RedrawWindow(Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
            }
        }
        if (what & chColor) {
            TreeView_SetBkColor(Hwnd(), RGBOf(FTree.DisplayColor()));
            TreeView_SetTextColor(Hwnd(), RGBOf(FTree.Font().Color));
        }
        FBase.Changed(what);
    }

    // Our own requests go straight to the control's procedure: the subclass procedure has
    // nothing to add to them, and under Wine its window-property lookup is a server round
    // trip, which a build of 100,000 nodes pays 100,000 times.
    LRESULT Send(UINT msg, WPARAM wp, LPARAM lp) { return FBase.Native(msg, wp, lp); }

    void Insert(TTreeNode& n) {
        TVINSERTSTRUCTW is{};
        TTreeNode* parent = n.Parent();
        is.hParent = parent ? static_cast<HTREEITEM>(parent->ItemHandle) : TVI_ROOT;
        // Appending (the usual case) needs no search for the previous sibling; a handle as
        // hInsertAfter also costs the control a look-up of its own.
        TTreeNode* last = parent ? parent->GetLastChild() : FTree.Items().TopCount() > 0
                                                                ? FTree.Items().TopItem(FTree.Items().TopCount() - 1)
                                                                : nullptr;
        if (last == &n) {
            is.hInsertAfter = TVI_LAST;
        } else {
            TTreeNode* prev = n.GetPrevSibling();
            is.hInsertAfter = prev ? static_cast<HTREEITEM>(prev->ItemHandle) : TVI_FIRST;
        }
        std::wstring t = W(n.Text());
        is.item.mask = TVIF_TEXT | TVIF_PARAM;
        is.item.pszText = &t[0];
        is.item.lParam = reinterpret_cast<LPARAM>(&n);
        n.ItemHandle = reinterpret_cast<void*>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
    }

    TTreeNode* NodeOf(HTREEITEM h) {
        if (!h) return nullptr;
        TVITEMW it{};
        it.mask = TVIF_PARAM | TVIF_HANDLE;
        it.hItem = h;
        if (!Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
        return reinterpret_cast<TTreeNode*>(it.lParam);
    }

    // Expanding scrolls the native tree to show the new children, and a full expansion ends at
    // the bottom. After a batch of changes the top stays where it was (the first root when
    // that item went away).
    void KeepTop() {
        TTreeNode* top = FTopNode;
        FTopNode = nullptr;
        if (!top) top = FTree.Items().GetFirstNode();
        if (!top || !top->ItemHandle) return;
        for (TTreeNode* p = top->Parent(); p; p = p->Parent())
            if (!p->Expanded()) return;
        if (top == FTree.Items().GetFirstNode()) Send(WM_VSCROLL, SB_TOP, 0);
        else Send(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(top->ItemHandle));
    }

    void NodeAdded(TTreeNode& n) override {
        if (!Hwnd()) return;
        Insert(n);
        // A parent that was marked expanded before it had children opens now.
        if (n.Parent() && n.Parent()->Expanded()) NodeChanged(*n.Parent());
    }

    void NodeDeleting(TTreeNode& n) override {
        if (!Hwnd() || !n.ItemHandle) return;
        for (TTreeNode* p = FTopNode; p; p = p->Parent())
            if (p == &n) FTopNode = nullptr;
        FIgnoreSel = true;
        TreeView_DeleteItem(Hwnd(), static_cast<HTREEITEM>(n.ItemHandle));
        FIgnoreSel = false;
        n.ItemHandle = nullptr;
    }

    void NodeChanged(TTreeNode& n) override {
        if (!Hwnd() || !n.ItemHandle) return;
        auto h = static_cast<HTREEITEM>(n.ItemHandle);
        std::wstring t = W(n.Text());
        TVITEMW it{};
        it.mask = TVIF_TEXT | TVIF_HANDLE;
        it.hItem = h;
        it.pszText = &t[0];
        Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        bool open = (Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(h), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
        if (open != n.Expanded()) {
            FIgnoreSel = true;
            Send(TVM_EXPAND, n.Expanded() ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(h));
            FIgnoreSel = false;
            // Collapsing may have moved the native selection up to this node.
            SelectionChanged();
        }
    }

    void NodesCleared() override {
        if (!Hwnd()) return;
        FTopNode = nullptr;
        FIgnoreSel = true;
        TreeView_DeleteAllItems(Hwnd());
        FIgnoreSel = false;
    }

    void SelectionChanged() override {
        if (!Hwnd()) return;
        TTreeNode* s = FTree.Selected();
        HTREEITEM want = s ? static_cast<HTREEITEM>(s->ItemHandle) : nullptr;
        if (TreeView_GetSelection(Hwnd()) != want) {
            FIgnoreSel = true;
            TreeView_SelectItem(Hwnd(), want);
            FIgnoreSel = false;
        }
    }

    bool OnNotify(NMHDR* nm, LRESULT& result) {
        switch (nm->code) {
            case TVN_SELCHANGEDW: {
                if (FIgnoreSel) return true;
                auto* tv = reinterpret_cast<NMTREEVIEWW*>(nm);
                FTree.SetSelected(reinterpret_cast<TTreeNode*>(tv->itemNew.lParam));
                return true;
            }
            case TVN_ITEMEXPANDEDW: {
                auto* tv = reinterpret_cast<NMTREEVIEWW*>(nm);
                if (auto* n = reinterpret_cast<TTreeNode*>(tv->itemNew.lParam))
                    FTree.NodeExpandedByUser(*n, (tv->itemNew.state & TVIS_EXPANDED) != 0);
                return true;
            }
            case NM_CUSTOMDRAW: {
                auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(nm);
                if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
                    result = CDRF_NOTIFYITEMDRAW;
                    return true;
                }
                if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                    auto* n = reinterpret_cast<TTreeNode*>(cd->nmcd.lItemlParam);
                    if (!n) return true;
                    TTreeItemDraw d = FTree.CustomDrawItem(*n);
                    if (!d.DefaultDraw) {
                        result = CDRF_SKIPDEFAULT;
                        return true;
                    }
                    if (d.TextColor != FTree.Font().Color) cd->clrText = RGBOf(d.TextColor);
                    if (d.BackColor != clNone) cd->clrTextBk = RGBOf(d.BackColor);
                    if (d.FontStyle) {
                        TFont f = FTree.Font();
                        f.Style = d.FontStyle;
                        SelectObject(cd->nmcd.hdc, FontHandle(f));
                    }
                    result = CDRF_NEWFONT;
                    return true;
                }
                return true;
            }
            default: return false;
        }
    }

    // The window part: routes the reflected notifications to the tree.
    class TBase : public TWinImpl {
    public:
        explicit TBase(TTreeView& t) : TWinImpl(t) {}
        void Setup(TTreeViewImpl* outer) { FOuter = outer; }
        bool OnNotify(NMHDR* nm, LRESULT& result) override { return FOuter && FOuter->OnNotify(nm, result); }
        LRESULT Native(UINT msg, WPARAM wp, LPARAM lp) {
            return FOldProc ? CallWindowProcW(FOldProc, FHwnd, msg, wp, lp) : SendMessageW(FHwnd, msg, wp, lp);
        }
        TTreeViewImpl* FOuter = nullptr;
    };

    TBase FBase;
    TTreeView& FTree;
    bool FIgnoreSel = false;
    bool FRedrawOff = false;
    TTreeNode* FTopNode = nullptr;  // first visible item when a batch of changes began
};

}  // namespace win32

std::unique_ptr<TControlImpl> TTreeView::CreateImpl() {
    return std::make_unique<win32::TTreeViewImpl>(*this);
}

}  // namespace vcl
