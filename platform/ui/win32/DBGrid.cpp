// Win32 data grids: a virtual (owner-data) report list view. Only the rows on screen are asked
// for; every row is painted by us from the widget's cell text and cell parameters (so stripes,
// the highlighted cell and the title colours are exactly what the events decide), and the
// header is owner-drawn in the titles' colours and fonts.
#include "platform/ui/DBGrid.h"

#include <algorithm>
#include <vector>

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

// Joins the grid widget to a list view that stores no cell text, just a row count and the columns.
// DataChanged, RowMoved, ColumnsChanged and TitlesChanged push the widget's state out to the
// window, and PaintRow pulls text and colours back for the rows being painted. User actions arrive
// in WndProc and OnNotify by way of FBase, which owns the window, and go on to the widget or its
// data set. FSyncing silences notices caused by the grid's own updates, and FCols translates
// column numbers, since hidden columns have no place in the list view.
class TDBGridImpl final : public vcl::TDBGridImpl {
public:
    // The window is created in the body, once FGrid, FCols and FSyncing exist, because messages
    // sent during creation already come back through FBase to this object.
    explicit TDBGridImpl(TDBGrid& g) : FBase(g, this), FGrid(g) {
        DWORD style = WS_CHILD | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
        if (!g.TitleButtons) style |= LVS_NOSORTHEADER;
        if (!(g.Options() & dgTitles)) style |= LVS_NOCOLUMNHEADER;
        FBase.Create(WC_LISTVIEWW, style, WS_EX_CLIENTEDGE);
        ListView_SetExtendedListViewStyle(Hwnd(), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        ColumnsChanged();
        DataChanged();
    }

    HWND Hwnd() const { return FBase.Hwnd(); }
    HWND Header() const { return ListView_GetHeader(Hwnd()); }
    void* Handle() const override { return FBase.Handle(); }
    void Focus() override { FBase.Focus(); }
    void Changed(unsigned what) override {
        if (!Hwnd()) return;
        if (what & chStyle) {
            // Both header bits are cleared and then set again from the widget, so that an option
            // switched back also loses its bit.
            LONG s = GetWindowLongW(Hwnd(), GWL_STYLE) & ~(LVS_NOSORTHEADER | LVS_NOCOLUMNHEADER);
            if (!FGrid.TitleButtons) s |= LVS_NOSORTHEADER;
            if (!(FGrid.Options() & dgTitles)) s |= LVS_NOCOLUMNHEADER;
            SetWindowLongW(Hwnd(), GWL_STYLE, s);
        }
        if (what & chFont) SendMessageW(Header(), WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(FGrid.TitleFont())), TRUE);
        FBase.Changed(what);
    }

    // --- columns and rows ------------------------------------------------------------------

    void ColumnsChanged() override {
        if (!Hwnd()) return;
        // Header notices raised while the columns are rebuilt must not reach ColumnResizedByUser
        // as if the user had dragged a divider.
        FSyncing = true;
        // The remaining columns move down after each deletion, so column 0 is deleted until the
        // call fails for want of columns.
        while (ListView_DeleteColumn(Hwnd(), 0)) {
        }
        FCols.clear();
        // With four columns of which number 1 is hidden, FCols becomes 0, 2, 3, and list-view
        // column 1 is grid column 2.
        for (int i = 0; i < FGrid.Columns().Count(); ++i)
            if (FGrid.Columns()[i].Visible()) FCols.push_back(i);
        for (size_t k = 0; k < FCols.size(); ++k) {
            TColumn& c = FGrid.Columns()[FCols[k]];
            std::wstring t = W(c.Title().Caption());
            LVCOLUMNW lc{};
            lc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            lc.fmt = LVCFMT_LEFT;
            lc.cx = c.Width();
            // The structure wants a non-const pointer. For an empty caption t[0] is the
            // terminating null, so this still points to a valid string.
            lc.pszText = &t[0];
            SendMessageW(Hwnd(), LVM_INSERTCOLUMNW, k, reinterpret_cast<LPARAM>(&lc));
        }
        HWND h = Header();
        // The list view makes the header items itself, so owner drawing can be switched on only
        // after the columns are in. The format is read first to add the bit and keep the alignment
        // bits already there.
        for (size_t k = 0; k < FCols.size(); ++k) {
            HDITEMW hi{};
            hi.mask = HDI_FORMAT;
            SendMessageW(h, HDM_GETITEMW, k, reinterpret_cast<LPARAM>(&hi));
            hi.fmt |= HDF_OWNERDRAW;
            SendMessageW(h, HDM_SETITEMW, k, reinterpret_cast<LPARAM>(&hi));
        }
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(FGrid.TitleFont())), TRUE);
        FSyncing = false;
        InvalidateRect(Hwnd(), nullptr, TRUE);
        InvalidateRect(h, nullptr, TRUE);
    }

    // Replaces captions and font in the existing header items. FCols is not rebuilt here, so
    // showing, hiding or reordering columns has to go through ColumnsChanged.
    void TitlesChanged() override {
        if (!Hwnd()) return;
        HWND h = Header();
        for (size_t k = 0; k < FCols.size(); ++k) {
            std::wstring t = W(FGrid.Columns()[FCols[k]].Title().Caption());
            HDITEMW hi{};
            hi.mask = HDI_TEXT;
            hi.pszText = &t[0];
            SendMessageW(h, HDM_SETITEMW, k, reinterpret_cast<LPARAM>(&hi));
        }
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(FGrid.TitleFont())), TRUE);
        InvalidateRect(h, nullptr, TRUE);
    }

    void DataChanged() override {
        if (!Hwnd()) return;
        FSyncing = true;
        // The count has to be set before RowMoved, which can select only a row that the list view
        // knows of. LVSICF_NOSCROLL keeps the scroll position, leaving it to RowMoved to bring the
        // current row into view.
        ListView_SetItemCountEx(Hwnd(), FGrid.RowCount(), LVSICF_NOSCROLL);
        FSyncing = false;
        RowMoved();
        InvalidateRect(Hwnd(), nullptr, TRUE);
    }

    void RowMoved() override {
        if (!Hwnd()) return;
        int row = FGrid.Row();
        // Setting the focused state raises LVN_ITEMCHANGED, which would otherwise go to MoveTo as
        // if the user had picked the row.
        FSyncing = true;
        // Rows count from 1 and list-view items from 0, so row 5 is item 4. With a row of 0 the
        // selection is left as it is.
        if (row > 0) {
            ListView_SetItemState(Hwnd(), row - 1, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
            ListView_EnsureVisible(Hwnd(), row - 1, FALSE);
        }
        FSyncing = false;
        InvalidateRect(Hwnd(), nullptr, FALSE);
    }

    // --- painting ----------------------------------------------------------------------------

    void PaintRow(HDC dc, int item) {
        RECT row;
        if (!ListView_GetItemRect(Hwnd(), item, &row, LVIR_BOUNDS)) return;
        int recNo = item + 1;
        // row.left is negative when the list is scrolled sideways, so the cells are laid out from
        // where the first column really starts.
        int x = row.left;
        for (size_t k = 0; k < FCols.size(); ++k) {
            int w = ListView_GetColumnWidth(Hwnd(), static_cast<int>(k));
            RECT cell{x, row.top, x + w, row.bottom};
            x += w;
            int col = FCols[k];
            TDBGrid::TCellPaint p = FGrid.CellParams(col, recNo);
            FillSolid(dc, cell, p.Background);
            std::wstring t = W(FGrid.CellText(col, recNo));
            HGDIOBJ of = SelectObject(dc, FontHandle(p.Font));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGBOf(p.Font.Color));
            RECT tr = cell;
            InflateRect(&tr, -3, 0);
            UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
            TAlignment a = FGrid.Columns()[col].Alignment();
            fmt |= a == taRightJustify ? DT_RIGHT : a == taCenter ? DT_CENTER : DT_LEFT;
            DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &tr, fmt);
            SelectObject(dc, of);
            // The lines lie inside the cell, on its last pixel column and row: a cell from x 0 to
            // 80 gets its line at 79. They come after the background and the text so that neither
            // covers them.
            TColor line = RGBToColor(208, 215, 229);
            if (FGrid.Options() & dgColLines) FillSolid(dc, RECT{cell.right - 1, cell.top, cell.right, cell.bottom}, line);
            if (FGrid.Options() & dgRowLines) FillSolid(dc, RECT{cell.left, cell.bottom - 1, cell.right, cell.bottom}, line);
        }
        // OnNotify turns off the default painting of the row, so any strip left after the last
        // column has to be filled here.
        if (x < row.right) FillSolid(dc, RECT{x, row.top, row.right, row.bottom}, FGrid.DisplayColor());
    }

    void PaintTitle(DRAWITEMSTRUCT* di) {
        size_t k = di->itemID;
        if (k >= FCols.size()) return;
        TColumn& c = FGrid.Columns()[FCols[k]];
        HDC dc = di->hDC;
        RECT r = di->rcItem;
        FillSolid(dc, r, c.Title().Color());
        // A darker edge on the right and at the bottom separates the titles.
        TColor edge = RGBToColor(RedOf(ColorToRGB(c.Title().Color())) * 3 / 4,
                                 GreenOf(ColorToRGB(c.Title().Color())) * 3 / 4,
                                 BlueOf(ColorToRGB(c.Title().Color())) * 3 / 4);
        // The edge has three quarters of each component of the title colour, so 200 becomes 150.
        FillSolid(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, edge);
        FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, edge);
        const TFont& f = c.Title().Font();
        HGDIOBJ of = SelectObject(dc, FontHandle(f));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGBOf(f.Color));
        RECT tr = r;
        InflateRect(&tr, -4, 0);
        // The caption of a pressed title moves one pixel right and down, as on a push button.
        if (di->itemState & ODS_SELECTED) OffsetRect(&tr, 1, 1);
        std::wstring t = W(c.Title().Caption());
        TAlignment a = c.Title().Alignment();
        UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                   (a == taRightJustify ? DT_RIGHT : a == taCenter ? DT_CENTER : DT_LEFT);
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &tr, fmt);
        SelectObject(dc, of);
    }

    // --- notifications -------------------------------------------------------------------------

    bool OnNotify(NMHDR* nm, LRESULT& result) {
        switch (nm->code) {
            // PaintRow fetches its text directly; this answers the list view's own requests for
            // text.
            case LVN_GETDISPINFOW: {
                auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
                if ((di->item.mask & LVIF_TEXT) && di->item.pszText && di->item.cchTextMax > 0) {
                    size_t k = static_cast<size_t>(di->item.iSubItem);
                    std::wstring t = k < FCols.size() ? W(FGrid.CellText(FCols[k], di->item.iItem + 1)) : std::wstring();
                    // One place is kept for the terminating null: a buffer of 10 takes at most 9
                    // characters of text.
                    size_t n = std::min(t.size(), static_cast<size_t>(di->item.cchTextMax - 1));
                    std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), di->item.pszText);
                    di->item.pszText[n] = 0;
                }
                return true;
            }
            case NM_CUSTOMDRAW: {
                auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
                // Custom drawing goes in stages. The list view reports single rows only if the
                // first stage answers CDRF_NOTIFYITEMDRAW, and CDRF_SKIPDEFAULT then tells it that
                // the row is already painted.
                if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
                    result = CDRF_NOTIFYITEMDRAW;
                } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                    PaintRow(cd->nmcd.hdc, static_cast<int>(cd->nmcd.dwItemSpec));
                    result = CDRF_SKIPDEFAULT;
                } else {
                    result = CDRF_DODEFAULT;
                }
                return true;
            }
            case LVN_ITEMCHANGED: {
                auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
                // A single move raises several notices, one of them for the item that loses the
                // focus, so only an item that gains the focused state counts. An iItem of -1
                // stands for all items at once and names no record.
                if (FSyncing || lv->iItem < 0 || !(lv->uNewState & LVIS_FOCUSED) || (lv->uOldState & LVIS_FOCUSED))
                    return true;
                MoveTo(lv->iItem + 1);
                return true;
            }
            case LVN_COLUMNCLICK: {
                auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
                // As a size_t, a subitem of -1 turns into a huge number and fails the same range
                // test.
                if (static_cast<size_t>(lv->iSubItem) < FCols.size()) FGrid.ClickTitle(FCols[static_cast<size_t>(lv->iSubItem)]);
                return true;
            }
            default: return false;
        }
    }

    void MoveTo(int recNo) {
        TDataSet* ds = FGrid.DataSet();
        // Picking the row that the data set already stands on must not position it again.
        if (!ds || !ds->Active() || recNo == ds->RecNo()) return;
        Application().Dispatch([&] { ds->SetRecNo(recNo); });
        InvalidateRect(Hwnd(), nullptr, FALSE);
    }

    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            // The header is a child of the list view, so its draw requests and notices come to
            // this procedure and not to the grid's parent.
            case WM_DRAWITEM: {
                auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
                if (di->CtlType == ODT_HEADER) {
                    PaintTitle(di);
                    return TRUE;
                }
                break;
            }
            case WM_NOTIFY: {
                auto* nm = reinterpret_cast<NMHDR*>(lp);
                if (nm->hwndFrom == Header() && (nm->code == HDN_ITEMCHANGEDW || nm->code == HDN_ITEMCHANGEDA)) {
                    auto* hd = reinterpret_cast<NMHEADERW*>(lp);
                    // The list view deals with the new width before the widget hears of it.
                    LRESULT r = FBase.Default(msg, wp, lp);
                    // FSyncing tells a drag by the user from widths set in ColumnsChanged. The
                    // mask test drops notices about text or format, in which cxy holds no width.
                    if (!FSyncing && hd->pitem && (hd->pitem->mask & HDI_WIDTH) && static_cast<size_t>(hd->iItem) < FCols.size())
                        FGrid.ColumnResizedByUser(FCols[static_cast<size_t>(hd->iItem)], hd->pitem->cxy);
                    InvalidateRect(Hwnd(), nullptr, FALSE);
                    return r;
                }
                // Answering TRUE to the begin-track notice keeps the drag from starting.
                if (nm->hwndFrom == Header() && (nm->code == HDN_BEGINTRACKW || nm->code == HDN_BEGINTRACKA) &&
                    !(FGrid.Options() & dgColumnResize))
                    return TRUE;
                break;
            }
            case WM_LBUTTONDOWN: {
                // The default handling moves the focused row, which reaches MoveTo through
                // LVN_ITEMCHANGED, so the data set has been asked to move before ClickCell is
                // called.
                LRESULT r = FBase.Default(msg, wp, lp);
                LVHITTESTINFO hit{};
                hit.pt.x = static_cast<short>(LOWORD(lp));
                hit.pt.y = static_cast<short>(HIWORD(lp));
                // A click below the last row hits no item and skips ClickCell, but the grid still
                // takes the focus.
                if (SendMessageW(Hwnd(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) >= 0 && hit.iItem >= 0 &&
                    static_cast<size_t>(hit.iSubItem) < FCols.size())
                    FGrid.ClickCell(FCols[static_cast<size_t>(hit.iSubItem)], hit.iItem + 1);
                if (!FGrid.Focused()) FGrid.SetFocus();
                InvalidateRect(Hwnd(), nullptr, FALSE);
                return r;
            }
            case WM_KEYDOWN:
                // Left and right step through the grid's columns instead of scrolling the list
                // sideways, unless whole rows are selected. Up and down stay with the list view,
                // whose change of focused item leads to MoveTo.
                if ((wp == VK_LEFT || wp == VK_RIGHT) && !(FGrid.Options() & dgRowSelect)) {
                    FGrid.SetSelectedIndex(FGrid.SelectedIndex() + (wp == VK_LEFT ? -1 : 1));
                    InvalidateRect(Hwnd(), nullptr, FALSE);
                    return 0;
                }
                break;
            case WM_SETFOCUS:
            case WM_KILLFOCUS:
                InvalidateRect(Hwnd(), nullptr, FALSE);
                break;
            default: break;
        }
        // The base class is named outright because FBase.WndProc is overridden to call this
        // method, and a plain call would recurse without end.
        return FBase.TWinImpl::WndProc(msg, wp, lp);
    }

    // The outer class derives from vcl::TDBGridImpl, so it owns its TWinImpl instead of inheriting
    // from it. This class sends the two virtual calls the grid handles back to the outer object,
    // which contains it, so FOuter stays valid as long as it is needed.
    class TBase : public TWinImpl {
    public:
        TBase(TDBGrid& g, TDBGridImpl* outer) : TWinImpl(g), FOuter(outer) {}
        bool OnNotify(NMHDR* nm, LRESULT& result) override { return FOuter->OnNotify(nm, result); }
        LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override { return FOuter->WndProc(msg, wp, lp); }
        TDBGridImpl* FOuter;
    };

    TBase FBase;
    TDBGrid& FGrid;
    std::vector<int> FCols;  // list-view column -> grid column
    // Separate from the flag of the same name in TWinImpl, which this class does not set.
    bool FSyncing = false;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TDBGrid::CreateImpl() {
    return std::make_unique<win32::TDBGridImpl>(*this);
}

}  // namespace vcl
