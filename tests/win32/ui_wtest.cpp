// The widget layer's Win32 backend under Wine: a gallery window of every widget, read back from
// the screen (title colours, stripes, the highlighted cell, the red selected node, the styled
// panel) and driven with Win32 messages (clicks, keys), plus our own message and input boxes.
//
// VENDROLA_GALLERY_HOLD_MS=n keeps the gallery on screen n ms after the first test has built it
// (for a screenshot of the display: scripts/ui-screenshot).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Bevel.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckListBox.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Form.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ProgressBar.h"
#include "platform/ui/TreeView.h"
#include "tests/win32/support/WinTestUtil.h"

#include <commctrl.h>

using namespace vcl;

namespace {

const TColor kTitle = RGBToColor(86, 125, 176);
const TColor kLabelBlue = RGBToColor(8, 55, 114);

// The values follow from the row number, so a test can work out the content of a cell: row 3 holds
// "22030003", "PRODUTO DE TESTE NÚMERO 3", 4.5 and "SP". Odd rows get "SP" and even rows "RJ", so
// with an even n a filter on UF keeps half of them.
TDataPacket Rows(int n) {
    TDataPacket p;
    p.AddField({"NCM", ftString, 8});
    p.AddField({"DESCRICAO", ftString, 255});
    p.AddField({"ALIQNAC", ftFloat});
    p.AddField({"UF", ftString, 2});
    for (int i = 1; i <= n; ++i)
        p.AppendRow({Variant(std::to_string(22030000 + i)), Variant("PRODUTO DE TESTE NÚMERO " + std::to_string(i)),
                     Variant(i * 1.5), Variant(i % 2 ? "SP" : "RJ")});
    return p;
}

// Closes our windows if a test hangs on a modal form, so that it fails instead.
class TWatchdog {
public:
    // The wait ends early when the destructor sets FDone, and the predicate also covers a flag set
    // before the thread got as far as waiting. On a timeout WM_CLOSE is posted, not sent, so this
    // thread does not block on the window that hangs.
    explicit TWatchdog(int ms) : FThread([this, ms] {
        std::unique_lock<std::mutex> l(FMutex);
        if (FCv.wait_for(l, std::chrono::milliseconds(ms), [this] { return FDone; })) return;
        for (HWND h : wtest::TopLevelWindows(GetCurrentProcessId()))
            if (IsWindowVisible(h)) PostMessageW(h, WM_CLOSE, 0, 0);
    }) {}
    // The flag is set under the mutex so that the waiting thread cannot miss it between its check
    // and its sleep. The inner block frees the mutex before the notify. The join is required:
    // destroying a std::thread that is still joinable ends the process.
    ~TWatchdog() {
        {
            std::lock_guard<std::mutex> l(FMutex);
            FDone = true;
        }
        FCv.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FCv;
    bool FDone = false;
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread uses the mutex, the condition variable and the flag as soon as it starts.
    std::thread FThread;
};

COLORREF Sys(int idx) { return GetSysColor(idx); }
// Converts channel by channel into the COLORREF form that the pixel comparisons use.
COLORREF Ref(TColor c) { return RGB(RedOf(c), GreenOf(c), BlueOf(c)); }

// Declaration order matters here: a control takes the address of its parent in its initialiser, so
// parents come first, and destruction in reverse order removes children before parents. The
// handlers set in the constructor capture this, so the object must not move while it is in use.
struct TGallery {
    TForm Form;
    TPageControl Pages{&Form};
    TTabSheet Sheet1{&Pages}, Sheet2{&Pages}, Sheet3{&Pages};
    TTreeView Tree{&Sheet1};
    TDBGrid Grid{&Sheet1};
    TPanel Bar{&Sheet1};
    TLabel Hint{&Bar};
    TButton BtRefresh{&Bar}, BtExpand{&Bar}, BtSave{&Bar};
    TPanel Bar2{&Sheet2};
    TLabel LLojas{&Bar2};
    TCheckListBox Lojas{&Bar2};
    TComboBox Combo{&Sheet2};
    TEdit Edit{&Sheet2}, ReadOnlyEdit{&Sheet2};
    TBevel Line{&Sheet2};
    TButton Plain{&Sheet2};
    TProgressBar Progress{&Sheet2};
    TClientDataSet Data;
    TDataSource Source{&Data};
    TTreeNode *Root = nullptr, *A = nullptr, *B = nullptr, *B1 = nullptr;
    // Written by the handlers and read by the tests. They are not reset between tests, so an
    // expected value of 1 also means that no earlier test caused the event. LastTitle starts at -1
    // because 0 is a valid column.
    int Clicks = 0, PageChanges = 0, Checks = 0, TitleClicks = 0, LastTitle = -1;

    TGallery() {
        TFont arial;
        arial.Name = "Arial";
        arial.Charset = 0;
        Form.SetFont(arial);
        Form.SetBorderStyle(bsSingle);
        Form.SetCaption("Galeria de Controles");
        Form.SetBounds(10, 10, 960, 640);
        Pages.SetAlign(alClient);
        Sheet1.SetCaption("Centro de Custos");
        Sheet2.SetCaption("Tabela IBPT");
        Sheet3.SetCaption("Parametrizações Fiscal");
        Pages.OnChange = [this](TControl&) { ++PageChanges; };

        Bar.SetStyle(psOffice2007Luna);
        Bar.SetHeight(40);
        Bar.SetAlign(alBottom);
        Hint.SetCaption("  PS: Não utilizar acentos no Centro de Custos");
        Hint.SetTransparent(true);
        Hint.SetFontStyle(fsBold);
        Hint.SetFontColor(TPanel::LunaText);
        Hint.SetBounds(6, 13, 0, 0);
        // Anchored to the right edge, right to left.
        int x = Bar.Width() - 6;
        for (auto* b : {&BtRefresh, &BtExpand, &BtSave}) {
            b->SetLook(blOffice);
            // x is reduced before it is used as the left edge. The first button starts at Width -
            // 86 and is 78 wide, so it ends 8 pixels from the right; a step of 80 leaves 2 pixels
            // between buttons. BtRefresh is therefore the rightmost and BtSave the leftmost.
            x -= 80;
            b->SetBounds(x, 6, 78, 27);
            // Without akLeft the button follows the right edge, so its distance from that edge
            // survives a later change of the bar's width.
            b->SetAnchors(akTop | akRight);
        }
        BtRefresh.SetCaption("Atualizar");
        BtRefresh.SetGlyph(bgRefresh);
        BtExpand.SetCaption("Expandir");
        BtExpand.SetGlyph(bgExpand);
        BtSave.SetCaption("Salvar");
        BtSave.SetGlyph(bgSave);
        (void)x;
        BtRefresh.OnClick = [this](TControl&) { ++Clicks; };
        BtExpand.OnClick = [this](TControl&) { Tree.FullExpand(); };

        Tree.SetAlign(alLeft);
        Tree.SetWidth(300);
        TFont segoe;
        segoe.Name = "Segoe UI";
        Tree.SetFont(segoe);
        // The tests address the nodes by their place in the tree: Root is 0, A is 1, B is 2 and B1
        // is 3. Adding or moving a node here shifts those indexes.
        Root = Tree.Items().Add(nullptr, "CENTRO DE CUSTOS");
        A = Tree.Items().AddChild(Root, "01 - ADMINISTRATIVO");
        B = Tree.Items().AddChild(Root, "02 - COMERCIAL");
        B1 = Tree.Items().AddChild(B, "02.001 - VENDAS");
        Tree.OnCustomDrawItem = [](TTreeView&, TTreeNode&, TTreeItemDraw& d) {
            if (d.Selected) d.TextColor = clRed;
        };

        Grid.SetAlign(alClient);
        Grid.TitleButtons = true;
        Grid.SetOptions(dgTitles | dgColumnResize | dgColLines | dgRowLines | dgAlwaysShowSelection);
        Data.SetData(Rows(300000));
        Grid.SetDataSource(&Source);
        Grid.Columns().Add("NCM");
        Grid.Columns().Add("DESCRICAO").SetWidth(239);
        Grid.Columns().Add("ALIQNAC");
        Grid.Columns().Add("UF");
        for (int i = 0; i < Grid.Columns().Count(); ++i) {
            TColumnTitle& t = Grid.Columns()[i].Title();
            // The font is a local copy, so the colour and style reach the title only through
            // SetFont; the other font properties stay as they were.
            TFont f = t.Font();
            f.Color = clWhite;
            f.Style = fsBold;
            t.SetFont(f);
            t.SetColor(kTitle);
        }
        // The stripe is chosen first and the highlight then replaces it. recNo counts from 1:
        // record 1 gets clWindow, record 2 cl3DLight and record 3 clWindow again, except for its
        // highlighted cell, which turns blue with white text.
        Grid.OnGetCellParams = [](TDBGrid&, TField*, TFont& font, TColor& bg, bool hl, int recNo) {
            bg = recNo % 2 ? clWindow : cl3DLight;
            if (hl) {
                bg = clBlue;
                font.Color = clWhite;
            }
        };
        Grid.OnTitleBtnClick = [this](TDBGrid&, int col, TField*) {
            ++TitleClicks;
            LastTitle = col;
        };

        Bar2.SetStyle(psOffice2007Luna);
        Bar2.SetHeight(120);
        Bar2.SetAlign(alBottom);
        LLojas.SetCaption("LOJAS");
        LLojas.SetTransparent(true);
        LLojas.SetFontStyle(fsBold);
        LLojas.SetFontColor(kLabelBlue);
        LLojas.SetBounds(8, 6, 0, 0);
        Lojas.SetBounds(8, 24, 121, 84);
        for (const char* s : {"LOJA CENTRO", "LOJA NORTE", "COMERCIAL", "IMPORTADORA"}) Lojas.Items().Add(s);
        // Comes after the items are added, so that all four start checked; the click test relies
        // on this when it expects its one click to clear a box.
        Lojas.CheckAll();
        Lojas.OnClickCheck = [this](TControl&) { ++Checks; };
        Combo.SetBounds(16, 16, 200, 21);
        for (const char* s : {"CRÉDITO", "DÉBITO"}) Combo.Items().Add(s);
        Combo.SetItemIndex(0);
        Edit.SetBounds(16, 50, 200, 21);
        Edit.SetCharCase(ecUpperCase);
        Edit.SetFocusColor(RGBToColor(255, 255, 232));
        Edit.SetFocusBorderColor(TPanel::LunaBorder);
        Combo.SetFocusBorderColor(TPanel::LunaBorder);
        // This edit gets no focus colour or focus border, which makes it the counterpart of Edit
        // when the border pixels are compared.
        ReadOnlyEdit.SetBounds(230, 50, 120, 21);
        ReadOnlyEdit.SetReadOnly(true);
        ReadOnlyEdit.SetColor(clBtnFace);
        ReadOnlyEdit.SetText("01.002");
        Line.SetShape(bsTopLine);
        Line.SetBounds(16, 84, 400, 2);
        Plain.SetBounds(16, 96, 75, 25);
        Plain.SetCaption("Gravar");
        Progress.SetBounds(110, 100, 200, 17);
        Progress.SetPosition(60);
    }

    void Show() {
        Form.Show();
        // Other programs may share the display: stay above them while pixels are read.
        SetWindowPos(H(Form), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // The selections made here are what the painting tests look for: node B in red, and record
        // 3 with column 1 as the highlighted cell, which is row 2, sub-item 1 in the list view's
        // zero-based terms.
        Tree.SetSelected(B);
        Data.SetRecNo(3);
        Grid.SetSelectedIndex(1);
        // Focus ends on the grid, because the test of the red node requires a tree without focus.
        Grid.SetFocus();
        // Gives the pending paint messages time to be handled before a test reads pixels.
        wtest::Pump(300);
    }

    HWND H(TControl& c) { return static_cast<HWND>(c.Handle()); }
};

// One gallery serves the whole suite, so the tests share its state. The painting tests need the
// selection made by Show() and the first test expects four nodes, while the click test changes
// both; it therefore has to stay the last one in the suite.
std::unique_ptr<TGallery> gGallery;

class GalleryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gGallery = std::make_unique<TGallery>();
        gGallery->Show();
        if (const char* hold = std::getenv("VENDROLA_GALLERY_HOLD_MS")) {
            // The page is a zero-based index and defaults to 0. atoi also gives 0 for text that is
            // not a number. Page 0 is put back after the hold, because the grid and tree tests
            // read pixels from controls on that page.
            const char* page = std::getenv("VENDROLA_GALLERY_PAGE");
            gGallery->Pages.SetActivePageIndex(page ? atoi(page) : 0);
            wtest::Pump(atoi(hold));
            gGallery->Pages.SetActivePageIndex(0);
        }
    }
    // Destroys the windows at the end of the suite instead of leaving them to the destruction of
    // globals at process exit.
    static void TearDownTestSuite() { gGallery.reset(); }
    TGallery& G() { return *gGallery; }
};

TEST_F(GalleryTest, WindowsExistForEveryWidgetWithTheirTexts) {
    TGallery& g = G();
    ASSERT_TRUE(IsWindow(g.H(g.Form)));
    EXPECT_EQ(wtest::TextOf(g.H(g.Form)), "Galeria de Controles");
    EXPECT_EQ(wtest::ClassOf(g.H(g.Pages)), "SysTabControl32");
    EXPECT_EQ(wtest::TabCaptions(g.H(g.Pages)),
              (std::vector<std::string>{"Centro de Custos", "Tabela IBPT", "Parametrizações Fiscal"}));
    auto items = wtest::TreeItems(g.H(g.Tree));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].Text, "02.001 - VENDAS");
    // Levels count from 0 at the root, so a grandchild such as B1 is at level 2.
    EXPECT_EQ(items[3].Level, 2);
    EXPECT_TRUE(items[2].Selected);
    EXPECT_EQ(wtest::ListViewRows(g.H(g.Grid)), 300000);
    // The row index is zero-based: 299999 is record 300000, the last one.
    EXPECT_EQ(wtest::ListViewCell(g.H(g.Grid), 299999, 1), "PRODUTO DE TESTE NÚMERO 300000");
    EXPECT_EQ(wtest::TextOf(g.H(g.Hint)), "  PS: Não utilizar acentos no Centro de Custos");
    // Arial as the pages ask for, under its own name (Wine maps it to Liberation Sans).
    HDC dc = GetDC(g.H(g.Grid));
    // A device context does not carry the window's font by itself, so the font the list reports is
    // selected before its face name is read. The old one is selected back before the context is
    // released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(g.H(g.Grid), WM_GETFONT, 0, 0)));
    wchar_t face[64] = {};
    GetTextFaceW(dc, 64, face);
    SelectObject(dc, old);
    ReleaseDC(g.H(g.Grid), dc);
    EXPECT_STREQ(face, L"Arial");
}

TEST_F(GalleryTest, GridPaintsTitlesStripesAndTheHighlightedCell) {
    TGallery& g = G();
    HWND lv = g.H(g.Grid);
    HWND header = ListView_GetHeader(lv);
    RECT hr;
    Header_GetItemRect(header, 0, &hr);
    // Three pixels in from the corner is title background, clear of the caption.
    EXPECT_EQ(wtest::PixelAt(header, hr.left + 3, hr.top + 3), Ref(kTitle));
    EXPECT_TRUE(wtest::AnyPixel(header, hr, RGB(255, 255, 255)));  // white title text

    RECT r1, r2, r3;
    // Sub-item 1 is DESCRICAO. Rows 0, 1 and 2 are records 1, 2 and 3, so the expected backgrounds
    // are the odd stripe, the even stripe and the highlight.
    ListView_GetSubItemRect(lv, 0, 1, LVIR_BOUNDS, &r1);
    ListView_GetSubItemRect(lv, 1, 1, LVIR_BOUNDS, &r2);
    ListView_GetSubItemRect(lv, 2, 1, LVIR_BOUNDS, &r3);
    // Right end of the description cells: background only.
    EXPECT_EQ(wtest::PixelAt(lv, r1.right - 6, (r1.top + r1.bottom) / 2), Sys(COLOR_WINDOW));
    EXPECT_EQ(wtest::PixelAt(lv, r2.right - 6, (r2.top + r2.bottom) / 2), Sys(COLOR_3DLIGHT));
    EXPECT_EQ(wtest::PixelAt(lv, r3.right - 6, (r3.top + r3.bottom) / 2), RGB(0, 0, 255));
    EXPECT_TRUE(wtest::AnyPixel(lv, r3, RGB(255, 255, 255)));
    // Cell selection: the other cells of row 3 keep the stripe.
    RECT c0;
    ListView_GetSubItemRect(lv, 2, 3, LVIR_BOUNDS, &c0);
    EXPECT_EQ(wtest::PixelAt(lv, c0.right - 4, (c0.top + c0.bottom) / 2), Sys(COLOR_WINDOW));
}

TEST_F(GalleryTest, SelectedNodeIsPureRedWithoutFocus) {
    TGallery& g = G();
    ASSERT_FALSE(g.Tree.Focused());
    RECT r;
    // TRUE asks for the rectangle of the text alone, which keeps lines and expand buttons out of
    // the search for red.
    TreeView_GetItemRect(g.H(g.Tree), static_cast<HTREEITEM>(g.B->ItemHandle), &r, TRUE);
    EXPECT_TRUE(wtest::AnyPixel(g.H(g.Tree), r, RGB(255, 0, 0)));
    RECT ra;
    // The unselected node is the counter-check: red there would mean that the colour is not tied
    // to the selection.
    TreeView_GetItemRect(g.H(g.Tree), static_cast<HTREEITEM>(g.A->ItemHandle), &ra, TRUE);
    EXPECT_FALSE(wtest::AnyPixel(g.H(g.Tree), ra, RGB(255, 0, 0)));
}

TEST_F(GalleryTest, StyledPanelIsPaintedInTheLunaBlue) {
    TGallery& g = G();
    HWND bar = g.H(g.Bar);
    RECT rc;
    GetClientRect(bar, &rc);
    EXPECT_EQ(wtest::PixelAt(bar, 0, rc.bottom / 2), Ref(TPanel::LunaBorder));
    // Both points lie in the same column, a few pixels inside the border. The red channel tells
    // the two blues apart, as a lighter blue contains more red.
    COLORREF top = wtest::PixelAt(bar, 3, 2), bottom = wtest::PixelAt(bar, 3, rc.bottom - 3);
    EXPECT_GT(GetBValue(top), GetRValue(top));  // blue
    EXPECT_GT(GetRValue(top), GetRValue(bottom));  // a gradient towards the darker blue
    // The transparent label shows the gradient around its bold blue text.
    HWND hint = g.H(g.Hint);
    // The caption begins with two spaces, so this corner pixel is background and not part of a
    // letter.
    COLORREF around = wtest::PixelAt(hint, 1, 1);
    EXPECT_GT(GetBValue(around), GetRValue(around));
    RECT hr;
    GetClientRect(hint, &hr);
    EXPECT_TRUE(wtest::AnyPixel(hint, hr, Ref(TPanel::LunaText)));
}

// The steps form one sequence and depend on each other: the arrow key starts from the record the
// grid click chose, and the controls after the tab click are on the page it opens. A new step has
// to fit the state left by the one before.
TEST_F(GalleryTest, ClicksThroughWin32MessagesReachTheWidgets) {
    TGallery& g = G();
    // Button.
    SendMessageW(g.H(g.BtRefresh), BM_CLICK, 0, 0);
    wtest::Pump(50);
    EXPECT_EQ(g.Clicks, 1);

    // Grid row click moves the dataset; a title click reports its column.
    HWND lv = g.H(g.Grid);
    RECT r;
    // Row 4 is record 5 and sub-item 2 is ALIQNAC, hence the expected RecNo 5 and SelectedIndex 2.
    ListView_GetSubItemRect(lv, 4, 2, LVIR_BOUNDS, &r);
    LPARAM pt = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // Down and up are both posted because a native list or tree view may wait in a loop of its own
    // for the button up. A sent down might not return in time for the up to follow.
    PostMessageW(lv, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMessageW(lv, WM_LBUTTONUP, 0, pt);
    wtest::Pump(200, [&] { return g.Data.RecNo() == 5; });
    EXPECT_EQ(g.Data.RecNo(), 5);
    EXPECT_EQ(g.Grid.SelectedIndex(), 2);
    HWND header = ListView_GetHeader(lv);
    RECT hr;
    Header_GetItemRect(header, 1, &hr);
    // The middle of the title stays clear of the dividers, where a press would start resizing the
    // column.
    LPARAM hpt = MAKELPARAM((hr.left + hr.right) / 2, (hr.top + hr.bottom) / 2);
    PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, hpt);
    PostMessageW(header, WM_LBUTTONUP, 0, hpt);
    wtest::Pump(300, [&] { return g.TitleClicks > 0; });
    EXPECT_EQ(g.TitleClicks, 1);
    EXPECT_EQ(g.LastTitle, 1);
    // Arrow keys move the current record.
    g.Grid.SetFocus();
    PostMessageW(lv, WM_KEYDOWN, VK_DOWN, 0);
    wtest::Pump(200, [&] { return g.Data.RecNo() == 6; });
    EXPECT_EQ(g.Data.RecNo(), 6);

    // Tree click selects.
    HWND tv = g.H(g.Tree);
    TreeView_GetItemRect(tv, static_cast<HTREEITEM>(g.A->ItemHandle), &r, TRUE);
    // Five pixels into the text rectangle hits the label and not the expand button, which would
    // toggle the node instead.
    pt = MAKELPARAM(r.left + 5, (r.top + r.bottom) / 2);
    PostMessageW(tv, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMessageW(tv, WM_LBUTTONUP, 0, pt);
    wtest::Pump(300, [&] { return g.Tree.Selected() == g.A; });
    EXPECT_EQ(g.Tree.Selected(), g.A);

    // Expand from the button reaches the native tree.
    SendMessageW(g.H(g.BtExpand), BM_CLICK, 0, 0);
    wtest::Pump(50);
    EXPECT_TRUE(wtest::TreeItems(tv)[2].Expanded);

    // Tab click switches the page and fires OnChange.
    HWND tab = g.H(g.Pages);
    TabCtrl_GetItemRect(tab, 1, &r);
    pt = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMessageW(tab, WM_LBUTTONUP, 0, pt);
    wtest::Pump(300, [&] { return g.Pages.ActivePageIndex() == 1; });
    EXPECT_EQ(g.Pages.ActivePageIndex(), 1);
    EXPECT_EQ(g.PageChanges, 1);
    EXPECT_TRUE(IsWindowVisible(g.H(g.Sheet2)));
    EXPECT_FALSE(IsWindowVisible(g.H(g.Sheet1)));

    // A click on a check box toggles it.
    HWND lb = g.H(g.Lojas);
    RECT ir;
    SendMessageW(lb, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&ir));
    // Six pixels from the left of the item falls on its check box. Item 1 was checked by
    // CheckAll(), so one click leaves it unchecked.
    pt = MAKELPARAM(ir.left + 6, (ir.top + ir.bottom) / 2);
    PostMessageW(lb, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMessageW(lb, WM_LBUTTONUP, 0, pt);
    wtest::Pump(300, [&] { return g.Checks > 0; });
    EXPECT_EQ(g.Checks, 1);
    EXPECT_FALSE(g.Lojas.Checked(1));
    EXPECT_EQ(g.Lojas.ItemIndex(), 1);

    // Typing into the upper-case edit; its focus colour shows.
    g.Edit.SetFocus();
    for (wchar_t c : std::wstring(L"ação"))
        PostMessageW(g.H(g.Edit), WM_CHAR, c, 0);
    wtest::Pump(200, [&] { return g.Edit.Text().size() == 4; });
    // The characters were posted in lower case, so this also proves that ç and ã are converted and
    // not just the ASCII letters. The next check reads the native window, which must agree with
    // the widget.
    EXPECT_EQ(g.Edit.Text(), "AÇÃO");
    EXPECT_EQ(wtest::TextOf(g.H(g.Edit)), "AÇÃO");
    RECT er;
    GetClientRect(g.H(g.Edit), &er);
    // The typed word is short, so a point near the right end shows bare background.
    EXPECT_EQ(wtest::PixelAt(g.H(g.Edit), er.right - 3, er.bottom / 2), RGB(255, 255, 232));
    // The focus border covers the sunken edge all round (client -1 and -2 are the edge), on the
    // focused edit only.
    const COLORREF blue = Ref(TPanel::LunaBorder);
    // Returns the pixels at the middle of the left, right, top and bottom sides, d pixels outside
    // the client area. For a client area 196 wide and d = 2, x is -2 on the left and 195 + 2 = 197
    // on the right.
    auto edgeOf = [](HWND h, int d) {
        RECT c;
        GetClientRect(h, &c);
        return std::vector<COLORREF>{wtest::PixelAt(h, -d, c.bottom / 2), wtest::PixelAt(h, c.right - 1 + d, c.bottom / 2),
                                     wtest::PixelAt(h, c.right / 2, -d), wtest::PixelAt(h, c.right / 2, c.bottom - 1 + d)};
    };
    wtest::Pump(100);
    for (int d : {1, 2}) {
        for (COLORREF px : edgeOf(g.H(g.Edit), d)) EXPECT_EQ(px, blue) << "edge " << d;
        for (COLORREF px : edgeOf(g.H(g.ReadOnlyEdit), d)) EXPECT_NE(px, blue) << "edge " << d;
    }

    // A user's choice in the drop-down list.
    int changes = 0;
    g.Combo.OnChange = [&](TControl&) { ++changes; };
    g.Combo.SetFocus();
    PostMessageW(g.H(g.Combo), WM_KEYDOWN, VK_DOWN, 0);
    wtest::Pump(200, [&] { return changes > 0; });
    // The constructor selected item 0, so one Down key leads to item 1 and a single change.
    EXPECT_EQ(g.Combo.ItemIndex(), 1);
    EXPECT_EQ(changes, 1);
    // The border moved with the focus: off the edit, onto the list's own sunken edge.
    wtest::Pump(100);
    for (COLORREF px : edgeOf(g.H(g.Edit), 1)) EXPECT_NE(px, blue);
    RECT cr;
    GetClientRect(g.H(g.Combo), &cr);
    // The combo box draws its edge inside the client area, so these points start at 0 and not at
    // negative coordinates as for the edit.
    EXPECT_EQ(wtest::PixelAt(g.H(g.Combo), 0, cr.bottom / 2), blue);
    EXPECT_EQ(wtest::PixelAt(g.H(g.Combo), cr.right / 2, 1), blue);
    EXPECT_EQ(wtest::PixelAt(g.H(g.Combo), cr.right - 1, cr.bottom / 2), blue);

    // State set in code reaches the windows.
    g.Tree.Items().AddChild(g.A, "01.001 - RH");
    g.A->SetText("01 - ADM");
    auto items = wtest::TreeItems(tv);
    // The new child of A comes right after it, so the order is now Root, A, the new node, B, B1.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].Text, "01 - ADM");
    EXPECT_EQ(items[2].Text, "01.001 - RH");
    g.Data.SetFilter("UF = 'SP'");
    // The filter takes effect here, not when its text is set. The count is read next without
    // pumping messages, so the native list must have been updated by the time this call returns.
    // The 150000 rows left are the odd ones.
    g.Data.SetFiltered(true);
    EXPECT_EQ(wtest::ListViewRows(lv), 150000);
    g.Data.SetFiltered(false);
    // Puts back the first page, with the filter already switched off.
    g.Pages.SetActivePageIndex(0);
    wtest::Pump(100);
}

// ---------------------------------------------------------------------------------------------
// Our own dialogs and modal forms
// ---------------------------------------------------------------------------------------------

TEST(Win32Dialogs, MessageBoxesHavePortugueseTitlesAndButtons) {
    TWatchdog dog(15000);
    wtest::TBoxWatcher w;
    // The answer is the caption of the button to press, including its ampersand. It has to be set
    // before the call, because MessageDlg does not return until its box is closed.
    w.Answer = "&Não";
    int r = MessageDlg("Confirma Excluir Registro Selecionado?", TMsgDlgType::mtConfirmation, mbYes | mbNo);
    EXPECT_EQ(r, mrNo);
    w.Answer = "OK";
    ShowMessage("Dados Gravado");
    MessageDlg("Centro de Custos inválido...", TMsgDlgType::mtError, mbOK);
    auto boxes = w.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Title, "Confirmação");
    EXPECT_EQ(boxes[0].Text(), "Confirma Excluir Registro Selecionado?");
    EXPECT_EQ(boxes[0].Buttons, (std::vector<std::string>{"&Sim", "&Não"}));
    EXPECT_EQ(boxes[1].Title, "Informação");
    EXPECT_EQ(boxes[1].Buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(boxes[2].Title, "Erro");
    EXPECT_EQ(boxes[2].Text(), "Centro de Custos inválido...");
}

TEST(Win32Dialogs, AnErrorInAClickHandlerIsOneErrorBox) {
    wtest::TBoxWatcher w;
    TForm f;
    f.SetBounds(100, 100, 200, 120);
    TButton b(&f);
    // The exception is thrown inside the handling of a window message. The widget layer has to
    // catch it there and turn it into a box; exactly one box and a form that is still visible show
    // that it was neither reported twice nor allowed to end the form.
    b.OnClick = [](TControl&) { throw EDatabaseError("conexão recusada"); };
    f.Show();
    SendMessageW(static_cast<HWND>(b.Handle()), BM_CLICK, 0, 0);
    wtest::Pump(300);
    auto boxes = w.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Erro");
    EXPECT_EQ(boxes[0].Text(), "conexão recusada");
    EXPECT_TRUE(IsWindowVisible(static_cast<HWND>(f.Handle())));
}

TEST(Win32Dialogs, InputBoxReturnsTheTypedAnswer) {
    // InputQuery blocks the test's thread until the box closes, so a second thread has to play the
    // user.
    std::thread typist([] {
        HWND box = nullptr;
        // Looks up to 200 times, 25 ms apart, so about 5 seconds at most. If no box appears the
        // thread gives up, well before the watchdog's 15 seconds are over.
        for (int i = 0; i < 200 && !box; ++i, Sleep(25))
            for (HWND h : wtest::TopLevelWindows(GetCurrentProcessId()))
                if (IsWindowVisible(h) && wtest::TextOf(h) == "Centro de Custo") box = h;
        if (!box) return;
        Sleep(100);
        HWND edit = wtest::FindWindowBy(box, "Edit", "");
        EXPECT_EQ(wtest::TextOf(edit), "01 - ADM");
        // WM_SETTEXT is sent, so the new text is in place before OK is pressed. The click is
        // posted, so this thread does not wait for the box to close.
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"02 - NOVO"));
        PostMessageW(wtest::FindWindowBy(box, "Button", "OK"), BM_CLICK, 0, 0);
    });
    TWatchdog dog(15000);
    std::string v = "01 - ADM";
    bool ok = InputQuery("Centro de Custo", "Centro de Custo Selecionado", v);
    // Joined before the results are checked, so that the expectations inside the thread belong to
    // this test.
    typist.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(v, "02 - NOVO");
}

// Keys go to the window of the control the form has focused (not GetFocus(): other programs on
// the same display may hold the activation).
TForm* gModal = nullptr;

// A timer callback receives no pointer of ours, which is why the form is found through gModal. The
// message loop of ShowModal dispatches it on the same thread. A tick that comes while no control
// is active does nothing, and the next one tries again.
VOID CALLBACK PressEscape(HWND, UINT, UINT_PTR, DWORD) {
    if (gModal && gModal->ActiveControl())
        PostMessageW(static_cast<HWND>(gModal->ActiveControl()->Handle()), WM_KEYDOWN, VK_ESCAPE, 0);
}

// Enter as a user gives it: the character in a field, the key on a button.
VOID CALLBACK PressEnter(HWND, UINT, UINT_PTR, DWORD) {
    if (!gModal || !gModal->ActiveControl()) return;
    HWND f = static_cast<HWND>(gModal->ActiveControl()->Handle());
    if (wtest::ClassOf(f) == "Button") PostMessageW(f, WM_KEYDOWN, VK_RETURN, 0);
    else PostMessageW(f, WM_CHAR, 13, 0);
}

TEST(Win32Modal, EscPressesCancelAndEnterWalksToTheOkButton) {
    TForm d;
    d.SetBorderStyle(bsToolWindow);
    d.SetPosition(poScreenCenter);
    d.SetCaption("Criar/Editar Centro de Custo");
    d.SetClientSize(526, 151);
    TEdit name(&d);
    name.SetBounds(100, 20, 300, 21);
    name.SetCharCase(ecUpperCase);
    TComboBox kind(&d);
    kind.SetBounds(100, 50, 150, 21);
    kind.Items().Add("SIM");
    kind.SetItemIndex(0);
    TButton ok(&d), cancel(&d);
    ok.SetCaption("OK");
    ok.SetModalResult(mrOk);
    ok.SetGlyph(bgOk);
    ok.SetBounds(330, 110, 90, 27);
    cancel.SetCaption("Cancelar");
    cancel.SetModalResult(mrCancel);
    cancel.SetCancel(true);
    cancel.SetGlyph(bgCancel);
    cancel.SetBounds(425, 110, 90, 27);
    // Turns Enter into a move to the next control. Setting the key to 0 consumes it, so that the
    // control does not process the character as well.
    auto enterAsTab = [&](TControl& c, char& k) {
        if (k == '\r') {
            d.SelectNext(&c, true);
            k = 0;
        }
    };
    name.OnKeyPress = enterAsTab;
    kind.OnKeyPress = enterAsTab;
    d.SetActiveControl(&name);

    TWatchdog dog(15000);
    gModal = &d;
    std::vector<TControl*> focused;
    // Records the order in which the three controls receive the focus; cancel is left out.
    for (TControl* c : std::vector<TControl*>{&name, &kind, &ok})
        c->OnEnter = [&](TControl& s) { focused.push_back(&s); };
    // With no window the timer id passed in is ignored and a new one is returned, and KillTimer
    // needs that one. The timer repeats every 150 ms, so a tick that comes too early does not
    // leave the form open.
    UINT_PTR t = SetTimer(nullptr, 0, 150, PressEscape);
    // Escape is sent to the focused edit, not to a button; cancel.SetCancel(true) is what makes it
    // end the form with mrCancel.
    EXPECT_EQ(d.ShowModal(), mrCancel);
    KillTimer(nullptr, t);

    // Enter in the name, Enter in the list, Enter on OK.
    focused.clear();
    t = SetTimer(nullptr, 0, 150, PressEnter);
    // The same form is shown a second time. The first tick moves the focus from name to kind, the
    // second from kind to ok, and the third presses ok, which ends the form with mrOk.
    EXPECT_EQ(d.ShowModal(), mrOk);
    KillTimer(nullptr, t);
    gModal = nullptr;
    EXPECT_EQ(focused, (std::vector<TControl*>{&name, &kind, &ok}));
    EXPECT_FALSE(IsWindowVisible(static_cast<HWND>(d.Handle())));
}

}  // namespace
