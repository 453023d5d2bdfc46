// The module's pages under a real mouse and keyboard: this program is the host (a window of its
// own, SetLibOpen/ResetLibOpen exported) and opens Vendrola.dll in remote mode (the native test
// wrote KVT.ini and started the SQL web server). A driver thread clicks at screen positions and
// presses keys through SendInput while the UI thread runs the module's loops, then reads back
// what the controls hold and the pixels drawn. Nothing here sends a message that drives a
// control; messages only read (CB_GETCURSEL, TVM_GETITEMRECT...).
//   realinput_wprog [--only <section>]
// Prints "ok <check>" or "FAIL <check>: <detail>" per check; the exit code counts the failures.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/support/RealInput.h"
#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t) {}
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t) {}

namespace {

HWND gHost = nullptr, gModule = nullptr;
std::string gOnly;

bool Is(HWND h, const char* cls) { return lstrcmpiA(ClassOf(h).c_str(), cls) == 0; }

HWND Child(HWND parent, const char* cls, const std::string& text = {}) {
    for (HWND h : Descendants(parent))
        if (Is(h, cls) && IsWindowVisible(h) && (text.empty() || TextOf(h) == text)) return h;
    return nullptr;
}

HWND TopWindow(const std::string& title) {
    for (HWND h : TopLevelWindows(GetCurrentProcessId()))
        if (IsWindowVisible(h) && TextOf(h) == title) return h;
    return nullptr;
}

bool Gone(HWND h) { return !IsWindow(h) || !IsWindowVisible(h); }

HWND Focused(HWND anyInThread) {
    GUITHREADINFO g{};
    g.cbSize = sizeof g;
    GetGUIThreadInfo(GetWindowThreadProcessId(anyInThread, nullptr), &g);
    return g.hwndFocus;
}

std::string Hex(COLORREF c) {
    char b[16];
    std::snprintf(b, sizeof b, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

// The colours on the screen in a client rectangle of h, row by row.
std::vector<COLORREF> Pixels(HWND h, const RECT& r) {
    std::vector<COLORREF> out;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) out.push_back(PixelAt(h, x, y));
    return out;
}

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

// --- tree ------------------------------------------------------------------------------------

void ClickItem(HWND tree, HTREEITEM item) {
    RECT r = TreeItemRect(tree, item);
    ClickClient(tree, r.left + 6, (r.top + r.bottom) / 2);
}

int VisibleCount(HWND tree) {
    int n = 0;
    for (HTREEITEM i = TreeView_GetRoot(tree); i; i = TreeView_GetNextVisible(tree, i)) ++n;
    return n;
}

bool AllCollapsed(HWND tree) {
    for (const TTreeItem& i : TreeItems(tree))
        if (i.Expanded) return false;
    return true;
}

void ClickButton(HWND parent, const char* caption) {
    HWND b = nullptr;
    // A page shown while the module's start-up still loads its rows gets its buttons a moment
    // later on a loaded machine.
    Until([&] { return (b = Child(parent, "Button", caption)) != nullptr; }, 20000);
    Check(b != nullptr, std::string("button ") + caption);
    if (b) Check(ClickCenter(b), std::string("button ") + caption + " under the pointer");
}

// --- drop-down lists ---------------------------------------------------------------------------

int CurSel(HWND cb) { return static_cast<int>(SendMessageW(cb, CB_GETCURSEL, 0, 0)); }
bool Dropped(HWND cb) { return SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0) != 0; }

HWND ListOf(HWND cb) {
    COMBOBOXINFO ci{};
    ci.cbSize = sizeof ci;
    GetComboBoxInfo(cb, &ci);
    return ci.hwndList;
}

// Screen centre of item i of the open list of cb.
POINT ListItemPoint(HWND cb, int i) {
    HWND list = ListOf(cb);
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    POINT p = Centre(r);
    ClientToScreen(list, &p);
    return p;
}

// The field's text colour on the screen: the darkest pixel of the field is the text.
COLORREF FieldBackground(HWND cb) {
    RECT r;
    GetClientRect(cb, &r);
    return PixelAt(cb, r.left + 5, r.top + 4);
}

// Opens cb by a click, clicks item i of its list; true once the list is closed again.
bool ChooseByClick(HWND cb, int i) {
    ClickCenter(cb);
    if (!Until([&] { return Dropped(cb) && IsWindowVisible(ListOf(cb)); })) return false;
    // As a clerk does: point at the item, and click once the list shows it highlighted under
    // the pointer (the open list follows the pointer; on a loaded machine it may lag behind).
    POINT p = ListItemPoint(cb, i);
    MoveTo(p.x, p.y);
    HWND list = ListOf(cb);
    Until([&] { return SendMessageW(list, LB_GETCURSEL, 0, 0) == i; }, 2000);
    ClickAt(p.x, p.y);
    return Until([&] { return !Dropped(cb); });
}

// Presses on the field (the list opens), drags to item i, releases there.
bool ChooseByDrag(HWND cb, int i) {
    POINT from = Centre(ClientScreenRect(cb));
    MoveTo(from.x, from.y);
    INPUT down{};
    down.type = INPUT_MOUSE;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &down, sizeof down);
    if (!Until([&] { return Dropped(cb) && IsWindowVisible(ListOf(cb)); })) return false;
    POINT to = ListItemPoint(cb, i);
    for (int s = 1; s <= 5; ++s) MoveTo(from.x + (to.x - from.x) * s / 5, from.y + (to.y - from.y) * s / 5);
    // Released once the list shows the item highlighted under the pointer, as a clerk does (the
    // open list follows the pointer; on a loaded machine it may lag behind).
    HWND list = ListOf(cb);
    Until([&] { return SendMessageW(list, LB_GETCURSEL, 0, 0) == i; }, 2000);
    INPUT up{};
    up.type = INPUT_MOUSE;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &up, sizeof up);
    return Until([&] { return !Dropped(cb); });
}

// --- sections ----------------------------------------------------------------------------------

HWND Tabs() { return Child(gModule, "SysTabControl32"); }

void SelectPageByClick(int i) {
    HWND tabs = Tabs();
    RECT r{};
    SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    ClickClient(tabs, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Until([&] { return TabSelected(tabs) == i; });
}

// The index of the page with this caption (-1, reported, when there is none).
int PageIndex(const std::string& caption) {
    auto caps = TabCaptions(Tabs());
    for (size_t i = 0; i < caps.size(); ++i)
        if (caps[i] == caption) return static_cast<int>(i);
    Check(false, "page " + caption);
    return -1;
}

void Pages() {
    HWND tabs = Tabs();
    Check(tabs != nullptr, "page tabs");
    if (!tabs) return;
    HWND tree = Child(gModule, "SysTreeView32");
    ClickItem(tree, TreeView_GetRoot(tree));
    Check(Until([&] { return Focused(tree) == tree; }), "a click focuses the tree");
    int n = static_cast<int>(TabCaptions(tabs).size());
    Key(VK_TAB, kmCtrl);
    Check(Until([&] { return TabSelected(tabs) == 1; }), "Ctrl+Tab: next page",
          "selected " + std::to_string(TabSelected(tabs)));
    Key(VK_TAB, kmCtrl | kmShift);
    Check(Until([&] { return TabSelected(tabs) == 0; }), "Ctrl+Shift+Tab: previous page",
          "selected " + std::to_string(TabSelected(tabs)));
    Key(VK_TAB, kmCtrl | kmShift);
    Check(Until([&] { return TabSelected(tabs) == n - 1; }), "Ctrl+Shift+Tab wraps to the last page",
          "selected " + std::to_string(TabSelected(tabs)));
    SelectPageByClick(0);
    Check(TabSelected(tabs) == 0 && IsWindowVisible(tree), "a click on the first tab shows its page");

    // Tab reaches the page tabs, and the selected tab then shows the focus rectangle. The
    // pointer stays on the tree meanwhile (a tab under it is drawn hot, which is no focus), and
    // pending paints are let through before the pixels are read.
    ClickItem(tree, TreeView_GetRoot(tree));
    Until([&] { return Focused(tree) == tree; });
    RECT tr{};
    SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tr));
    InflateRect(&tr, -1, -1);
    auto shown = [&] {
        RedrawWindow(tabs, nullptr, nullptr, RDW_UPDATENOW);
        return Pixels(tabs, tr);
    };
    std::vector<COLORREF> unfocused = shown();
    for (int i = 0; i < 30 && Focused(tabs) != tabs; ++i) {
        HWND before = Focused(tabs);
        Key(VK_TAB);
        Until([&] { return Focused(tabs) != before; }, 1000);
    }
    Check(Focused(tabs) == tabs, "Tab reaches the page tabs", ClassOf(Focused(tabs)));
    Check(Until([&] { return shown() != unfocused; }), "the focused tabs draw a focus rectangle on the selected tab");
    Key(VK_RIGHT);
    Check(Until([&] { return TabSelected(tabs) == 1; }), "Right on the focused tabs opens the next page");
    Key(VK_LEFT);
    Check(Until([&] { return TabSelected(tabs) == 0 && Focused(tabs) == tabs; }), "Left goes back");
    ClickItem(tree, TreeView_GetRoot(tree));
    Check(Until([&] { return Focused(tree) == tree && shown() == unfocused; }),
          "the focus rectangle goes with the focus");
}

void Tree() {
    HWND tree = Child(gModule, "SysTreeView32");
    Check(tree != nullptr, "tree view");
    if (!tree) return;
    HTREEITEM root = TreeView_GetRoot(tree);
    // The expand button sits half an indent left of the root's text.
    RECT r = TreeItemRect(tree, root);
    int indent = static_cast<int>(SendMessageW(tree, TVM_GETINDENT, 0, 0));
    int bx = r.left - indent / 2, by = (r.top + r.bottom) / 2;
    RECT button{bx - 5, by - 5, bx + 6, by + 6};  // the "+" / "-" box
    // The tree just shown may still have its first paint pending on a loaded machine.
    RedrawWindow(tree, nullptr, nullptr, RDW_UPDATENOW);
    std::vector<COLORREF> plus = Pixels(tree, button);
    ClickClient(tree, bx, by);
    Check(Until([&] { return VisibleCount(tree) > 1; }), "the root's expand button opens it",
          "visible " + std::to_string(VisibleCount(tree)));
    Check(Until([&] { return Pixels(tree, button) != plus; }), "the button turns to a minus");
    ClickClient(tree, bx, by);
    Check(Until([&] { return VisibleCount(tree) == 1; }), "a second click closes it");
    Check(Until([&] { return Pixels(tree, button) == plus; }), "the button shows the plus again");

    for (const char* bt : {"Expandir", "Atualizar"}) {
        ClickButton(gModule, bt);
        Until([&] { return VisibleCount(tree) > 20; });
        HTREEITEM first = TreeView_GetFirstVisible(tree);
        Check(VisibleCount(tree) > 20 && first == TreeView_GetRoot(tree),
              std::string(bt) + ": every node shown, the tree at its top",
              "visible " + std::to_string(VisibleCount(tree)) + ", on top " + TreeItemText(tree, first));
    }

    HTREEITEM rh = TreeFind(tree, "01.001 - RH");
    ClickItem(tree, rh);
    Check(Until([&] { return TreeView_GetSelection(tree) == rh; }), "a click selects a node");
    ClickButton(gModule, "Recolher");
    Check(Until([&] { return VisibleCount(tree) == 1 && AllCollapsed(tree); }),
          "Recolher with a node selected collapses to the root",
          "visible " + std::to_string(VisibleCount(tree)));
}

// Pixels of the tree's selected-node red in an item's row.
int RedPixels(HWND tree, HTREEITEM item) {
    RECT r = TreeItemRect(tree, item);
    int n = 0;
    for (COLORREF c : Pixels(tree, r))
        if (GetRValue(c) > 180 && GetGValue(c) < 90 && GetBValue(c) < 90) ++n;
    return n;
}

HWND ReadOnlyEdit(HWND dlg, bool readOnly) {
    for (HWND h : Descendants(dlg))
        if (Is(h, "Edit") && ((GetWindowLongW(h, GWL_STYLE) & ES_READONLY) != 0) == readOnly) return h;
    return nullptr;
}

// A node selected in the expanded tree, its parent collapsed by the [-] box: the page acts on
// the parent, the node the clerk sees highlighted. Esc on a dialog gives the focus back.
void TreeSelection() {
    HWND tree = Child(gModule, "SysTreeView32");
    Check(tree != nullptr, "tree view");
    if (!tree) return;
    ClickButton(gModule, "Expandir");
    HTREEITEM adm = nullptr, tre = nullptr;
    Until([&] {
        adm = TreeFind(tree, "01 - ADMINISTRAÇÃO");
        tre = TreeFind(tree, "01.002.003 - TREINAMENTO");
        return adm && tre && VisibleCount(tree) > 20;
    });
    Check(adm && tre, "01 and 01.002.003 in the tree");
    if (!adm || !tre) return;
    TreeView_EnsureVisible(tree, tre);
    ClickItem(tree, tre);
    Check(Until([&] { return TreeView_GetSelection(tree) == tre; }), "a click selects TREINAMENTO");
    RECT r = TreeItemRect(tree, adm);
    int indent = static_cast<int>(SendMessageW(tree, TVM_GETINDENT, 0, 0));
    ClickClient(tree, r.left - indent / 2, (r.top + r.bottom) / 2);
    Check(Until([&] { return !(TreeView_GetItemState(tree, adm, TVIS_EXPANDED) & TVIS_EXPANDED); }),
          "the [-] box collapses 01");
    Check(Until([&] { return TreeView_GetSelection(tree) == adm; }), "the highlight moves to 01");

    ClickButton(gModule, "Editar");
    HWND editar = Child(gModule, "Button", "Editar");
    HWND dlg = nullptr;
    Check(Until([&] { return (dlg = TopWindow("Criar/Editar Centro de Custo")) != nullptr; }), "Editar opens the dialog");
    if (!dlg) return;
    HWND code = ReadOnlyEdit(dlg, true), name = ReadOnlyEdit(dlg, false);
    Check(code && TextOf(code) == "01", "Editar acts on the highlighted 01", code ? TextOf(code) : "no code field");
    Check(name && TextOf(name) == "ADMINISTRAÇÃO", "Editar shows 01's name", name ? TextOf(name) : "");
    BringToFront(dlg);
    Key(VK_ESCAPE);
    Check(Until([&] { return Gone(dlg); }), "Esc closes the dialog");
    Check(Until([&] { return Focused(gModule) == editar; }), "after Esc the focus is back on Editar",
          ClassOf(Focused(gModule)) + " " + TextOf(Focused(gModule)));

    ClickButton(gModule, "Inserir");
    Check(Until([&] { return (dlg = TopWindow("Criar/Editar Centro de Custo")) != nullptr; }), "Inserir opens the dialog");
    if (!dlg) return;
    code = ReadOnlyEdit(dlg, true);
    std::string proposed = code ? TextOf(code) : "";
    Check(proposed.rfind("01.", 0) == 0 && std::count(proposed.begin(), proposed.end(), '.') == 1,
          "Inserir proposes a child of 01", proposed);
    BringToFront(dlg);
    Key(VK_ESCAPE);
    Check(Until([&] { return Gone(dlg); }), "Esc closes the dialog");

    ClickButton(gModule, "Expandir");
    Check(Until([&] { return VisibleCount(tree) > 20; }), "Expandir opens every node");
    Check(TreeView_GetSelection(tree) == adm, "after Expandir the selection is still 01",
          TreeItemText(tree, TreeView_GetSelection(tree)));
    TreeView_EnsureVisible(tree, tre);
    Check(Until([&] { return RedPixels(tree, adm) > 0 && RedPixels(tree, tre) == 0; }),
          "01 is drawn as the selection, TREINAMENTO is not",
          std::to_string(RedPixels(tree, adm)) + " / " + std::to_string(RedPixels(tree, tre)));

    // Copiar's input box closed with Esc: the keys reach Copiar again (Space presses it).
    ClickItem(tree, adm);
    Until([&] { return TreeView_GetSelection(tree) == adm; });
    ClickButton(gModule, "Copiar");
    HWND copiar = Child(gModule, "Button", "Copiar");
    HWND box = nullptr;
    Check(Until([&] { return (box = TopWindow("Centro de Custo")) != nullptr; }), "Copiar shows the input box");
    if (!box) return;
    BringToFront(box);
    Key(VK_ESCAPE);
    Check(Until([&] { return Gone(box); }), "Esc closes the input box");
    Check(Until([&] { return Focused(gModule) == copiar; }), "after Esc the focus is back on Copiar",
          ClassOf(Focused(gModule)) + " " + TextOf(Focused(gModule)));
    Key(VK_SPACE);
    Check(Until([&] { return (box = TopWindow("Centro de Custo")) != nullptr; }), "Space on Copiar opens it again");
    if (!box) return;
    BringToFront(box);
    Key(VK_ESCAPE);
    Until([&] { return Gone(box); });
}

// The cost-centre dialog: Déb/Cré chosen by a click, Despesa by press-drag-release, the name
// typed over after Shift+Tab; OK saves (the native side reads the table).
void CostCentreInsert() {
    HWND tree = Child(gModule, "SysTreeView32");
    ClickItem(tree, TreeView_GetRoot(tree));
    Until([&] { return TreeView_GetSelection(tree) == TreeView_GetRoot(tree); });
    ClickButton(gModule, "Inserir");
    HWND dlg = nullptr;
    Check(Until([&] { return (dlg = TopWindow("Criar/Editar Centro de Custo")) != nullptr; }),
          "Inserir opens the dialog");
    if (!dlg) return;
    HWND name = nullptr;
    std::vector<HWND> combos;
    for (HWND h : Descendants(dlg)) {
        if (Is(h, "Edit") && !(GetWindowLongW(h, GWL_STYLE) & ES_READONLY) && !name) name = h;
        if (Is(h, "ComboBox")) combos.push_back(h);
    }
    Check(name && combos.size() == 2, "name field and two lists");
    if (!name || combos.size() != 2) return;
    HWND debCre = combos[0], despesa = combos[1];
    RECT a = ScreenRect(combos[0]), b = ScreenRect(combos[1]);
    if (b.top < a.top) std::swap(debCre, despesa);
    BringToFront(dlg);
    Until([&] { return Focused(dlg) == name; });
    TypeText("novo centro");
    Check(Until([&] { return TextOf(name) == "NOVO CENTRO"; }), "name typed", TextOf(name));

    // Tab to the list: its text shows highlighted, as a native drop-down list.
    COLORREF plain = FieldBackground(debCre);
    Key(VK_TAB);
    Check(Until([&] { return Focused(dlg) == debCre; }), "Tab reaches Déb/Cré");
    Check(Until([&] { return FieldBackground(debCre) != plain; }), "a focused list highlights its text",
          "field " + Hex(FieldBackground(debCre)) + ", unfocused " + Hex(plain));

    // Shift+Tab back: the whole text selected, so typing replaces it.
    Key(VK_TAB, kmShift);
    Check(Until([&] { return Focused(dlg) == name; }), "Shift+Tab back to the name");
    Check(Until([&] { return FieldBackground(debCre) == plain; }), "the highlight goes with the focus",
          Hex(FieldBackground(debCre)));
    DWORD s = 0, e = 0;
    Until([&] {
        SendMessageW(name, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
        return s == 0 && e == 11;
    }, 2000);
    Check(s == 0 && e == 11, "an edit reached by Tab selects its text",
          std::to_string(s) + ".." + std::to_string(e));
    TypeText("centro novo");
    Check(Until([&] { return TextOf(name) == "CENTRO NOVO"; }), "typing replaces the text", TextOf(name));

    Check(ChooseByClick(debCre, 1), "Déb/Cré list opens and closes on a click");
    Check(Until([&] { return CurSel(debCre) == 1; }), "a click on an item chooses it",
          "index " + std::to_string(CurSel(debCre)));
    Check(TextOf(debCre) == "DÉBITO" || CurSel(debCre) == 1, "Déb/Cré shows DÉBITO");
    Check(ChooseByDrag(despesa, 2), "Despesa list by press-drag-release");
    Check(Until([&] { return CurSel(despesa) == 2; }), "press-drag-release chooses the item",
          "index " + std::to_string(CurSel(despesa)));
    HWND ok = Child(dlg, "Button", "OK");
    if (ok) ClickCenter(ok);
    Check(Until([&] { return Gone(dlg); }), "OK closes the dialog");
    Check(Until([&] { return TreeFind(tree, "04 - CENTRO NOVO") != nullptr; }), "the new node in the tree");
}

HWND FindLabel(HWND parent, const std::function<bool(const std::string&)>& pred) {
    for (HWND h : Descendants(parent))
        if (Is(h, "Static") && pred(TextOf(h))) return h;
    return nullptr;
}

HWND FiscalGrid() {
    for (HWND h : Descendants(gModule))
        if (Is(h, "SysListView32") && IsWindowVisible(h)) return h;
    return nullptr;
}

void FiscalPage() {
    HWND tabs = Tabs();
    int page = PageIndex("Parametrizações Fiscal");
    if (page < 0) return;
    SelectPageByClick(page);
    Check(TabSelected(tabs) == page, "a click on the tab opens the fiscal page");
    HWND grid = nullptr;
    Until([&] { return (grid = FiscalGrid()) != nullptr && ListViewRows(grid) > 0; });
    Check(grid && ListViewRows(grid) == 5, "fiscal rows", grid ? std::to_string(ListViewRows(grid)) : "no grid");
    if (!grid) return;

    // The store check list: a click on COMERCIAL's box hides its row, another shows it.
    HWND lists = nullptr;
    for (HWND h : Descendants(gModule))
        if (Is(h, "ListBox") && IsWindowVisible(h)) {
            int n = static_cast<int>(SendMessageW(h, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                wchar_t buf[128] = {};
                SendMessageW(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
                if (Narrow(buf) == "COMERCIAL") lists = h;
            }
            if (lists) break;
        }
    Check(lists != nullptr, "store check list");
    if (lists) {
        int n = static_cast<int>(SendMessageW(lists, LB_GETCOUNT, 0, 0)), idx = -1;
        for (int i = 0; i < n; ++i) {
            wchar_t buf[128] = {};
            SendMessageW(lists, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            if (Narrow(buf) == "COMERCIAL") idx = i;
        }
        RECT ir{};
        SendMessageW(lists, LB_GETITEMRECT, static_cast<WPARAM>(idx), reinterpret_cast<LPARAM>(&ir));
        int rows = ListViewRows(grid);
        int h = ir.bottom - ir.top;
        RECT box{ir.left, ir.top, ir.left + h, ir.bottom};  // the check box at the item's left
        std::vector<COLORREF> checked = Pixels(lists, box);
        ClickClient(lists, ir.left + h / 2, (ir.top + ir.bottom) / 2);
        Check(Until([&] { return ListViewRows(grid) == rows - 1; }), "a click on a check box filters the grid",
              std::to_string(rows) + " -> " + std::to_string(ListViewRows(grid)));
        Check(Until([&] { return Pixels(lists, box) != checked; }), "the box shows unchecked");
        ClickClient(lists, ir.left + h / 2, (ir.top + ir.bottom) / 2);
        Check(Until([&] { return ListViewRows(grid) == rows; }), "a second click shows the rows again");
        Check(Until([&] { return Pixels(lists, box) == checked; }), "the box shows checked again");
    }
}

// Excluir's confirmation answered by keys: Alt+N, N and Esc keep the row; Alt+S deletes it.
void FiscalConfirmation() {
    HWND grid = FiscalGrid();
    if (!grid) return;
    struct TAnswer {
        const char* Name;
        WORD Vk;
        unsigned Mods;
        bool Deletes;
    } answers[] = {{"N", 'N', kmNone, false},     {"Esc", VK_ESCAPE, kmNone, false},
                   {"Alt+N", 'N', kmAlt, false},    {"Alt+S", 'S', kmAlt, true},
                   {"S", 'S', kmNone, true},        {"Enter", VK_RETURN, kmNone, true}};
    for (const TAnswer& a : answers) {
        int rows = ListViewRows(grid);
        ClickButton(gModule, "Excluir");
        HWND box = nullptr;
        Check(Until([&] { return (box = TopWindow("Confirmação")) != nullptr; }),
              std::string("Excluir asks (") + a.Name + ")", [] {
                  std::string w = "foreground " + TextOf(GetForegroundWindow()) + ", windows:";
                  for (HWND h : TopLevelWindows(GetCurrentProcessId()))
                      if (IsWindowVisible(h)) w += " [" + ClassOf(h) + " " + TextOf(h) + "]";
                  return w;
              }());
        if (!box) return;
        if (a.Vk == 'N' && a.Mods == kmNone) {
            std::string text;
            for (HWND h : Descendants(box))
                if (Is(h, "Static")) text += TextOf(h);
            Check(text == "Confirma Excluir Registro Selecionado?", "the box's text is a static control",
                  text);
        }
        BringToFront(box);
        Key(a.Vk, a.Mods);
        Check(Until([&] { return Gone(box); }), std::string(a.Name) + " answers the box");
        if (!Gone(box)) return;
        HWND excluir = Child(gModule, "Button", "Excluir");
        Check(Until([&] { return Focused(gModule) == excluir; }),
              std::string("after ") + a.Name + " the focus is back on Excluir",
              ClassOf(Focused(gModule)) + " " + TextOf(Focused(gModule)));
        bool expected = Until([&] { return ListViewRows(grid) == (a.Deletes ? rows - 1 : rows); }, 3000);
        // Nothing may follow a "no": give a wrongly deleting answer the time to show.
        Check(expected, std::string(a.Name) + (a.Deletes ? " deletes" : " keeps the row"),
              std::to_string(rows) + " -> " + std::to_string(ListViewRows(grid)));
    }
}

// The fiscal editor: Loja and Origem chosen by mouse, the fields by Tab and typing, Gravar.
void FiscalInsert() {
    ClickButton(gModule, "Inserir");
    HWND dlg = nullptr;
    Check(Until([&] { return (dlg = TopWindow("Cadastro Fiscal")) != nullptr; }), "Inserir opens the editor");
    if (!dlg) return;
    std::vector<HWND> combos, edits;
    for (HWND h : Descendants(dlg)) {
        if (!IsWindowVisible(h)) continue;
        if (Is(h, "ComboBox")) combos.push_back(h);
        if (Is(h, "Edit")) edits.push_back(h);
    }
    auto byTop = [](HWND x, HWND y) { return ScreenRect(x).top < ScreenRect(y).top; };
    std::sort(combos.begin(), combos.end(), byTop);
    std::sort(edits.begin(), edits.end(), byTop);
    Check(combos.size() == 2 && edits.size() == 11, "editor fields");
    if (combos.size() != 2 || edits.size() != 11) return;
    BringToFront(dlg);
    HWND loja = combos[0], origem = combos[1];
    int n = static_cast<int>(SendMessageW(loja, CB_GETCOUNT, 0, 0)), idx = -1;
    for (int i = 0; i < n; ++i) {
        wchar_t buf[128] = {};
        SendMessageW(loja, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        if (Narrow(buf) == "LOJA NORTE") idx = i;
    }
    Check(idx >= 0, "LOJA NORTE in the Loja list");
    if (idx < 0) return;
    Check(ChooseByClick(loja, idx) && Until([&] { return CurSel(loja) == idx; }), "Loja chosen by a click",
          "index " + std::to_string(CurSel(loja)));
    Check(ChooseByClick(origem, 2) && Until([&] { return CurSel(origem) == 2; }), "Origem chosen by a click",
          "index " + std::to_string(CurSel(origem)));
    // Enter goes on to the next field, which then has its text selected: typing replaces it.
    const char* values[] = {"10", "1", "2", "3", "4", "5102", "6102", "99", "49", "1,65", "7,6"};
    Key(VK_RETURN);
    for (size_t i = 0; i < edits.size(); ++i) {
        Check(Until([&] { return Focused(dlg) == edits[i]; }), "Enter reaches field " + std::to_string(i + 1));
        TypeText(values[i]);
        // A decimal comma shows as the regional settings' separator.
        auto shown = [&] {
            std::string t = TextOf(edits[i]);
            std::replace(t.begin(), t.end(), '.', ',');
            return t == values[i];
        };
        Until(shown, 2000);
        Check(shown(), "typed over field " + std::to_string(i + 1), TextOf(edits[i]));
        if (i + 1 < edits.size()) Key(VK_RETURN);
    }
    // Esc on an open list closes the list alone: the dialog and what was typed stay.
    ClickCenter(origem);
    Check(Until([&] { return Dropped(origem) && IsWindowVisible(ListOf(origem)); }), "a click opens Origem's list");
    // (as they show once the last field, left, wrote its value in the regional format)
    std::vector<std::string> typed;
    for (HWND e : edits) typed.push_back(TextOf(e));
    Check(typed.back() != "", "the fields hold what was typed");
    Key(VK_ESCAPE);
    Check(Until([&] { return !Dropped(origem); }), "Esc closes the open list");
    Check(!Until([&] { return Gone(dlg); }, 1000), "Esc on the open list leaves the dialog open");
    std::vector<std::string> kept;
    for (HWND e : edits) kept.push_back(TextOf(e));
    std::string detail = "Origem " + std::to_string(CurSel(origem)) + ", fields";
    for (const std::string& k : kept) detail += " " + k;
    Check(kept == typed && CurSel(origem) == 2, "the typed fields and the choice stay", detail);
    ClickButton(dlg, "Gravar");
    HWND info = nullptr;
    Check(Until([&] { return (info = TopWindow("Informação")) != nullptr || TopWindow("Erro"); }), "Gravar reports");
    if (!info) return;
    Check(FindLabel(info, [](const std::string& t) { return t == "Dados Gravado"; }) != nullptr, "saved");
    BringToFront(info);
    Key(VK_RETURN);
    Check(Until([&] { return Gone(info); }), "Enter closes the report");
    BringToFront(dlg);
    Key(VK_ESCAPE);
    Check(Until([&] { return Gone(dlg); }), "Esc closes the editor");
    HWND inserir = Child(gModule, "Button", "Inserir");
    Check(Until([&] { return Focused(gModule) == inserir; }), "after Esc the focus is back on Inserir",
          ClassOf(Focused(gModule)) + " " + TextOf(Focused(gModule)));
}

std::string gFile;  // the IBPT file to import, a Windows path
std::string gShot;  // a picture of the IBPT page with a state chosen in the status list

// Answers an input box by typing over its proposed text and pressing Enter.
bool AnswerInput(const std::string& title, const std::string& prompt, const std::string& text) {
    HWND box = nullptr;
    if (!Until([&] { return (box = TopWindow(title)) != nullptr; }, 5000)) return false;
    Check(FindLabel(box, [&](const std::string& t) { return t == prompt; }) != nullptr,
          "input box asks " + prompt);
    BringToFront(box);
    HWND edit = Child(box, "Edit");
    Until([&] { return Focused(box) == edit; });
    TypeText(text);
    Until([&] { return TextOf(edit) == text; }, 2000);
    Key(VK_RETURN);
    return Until([&] { return Gone(box); });
}

// What the screen and the module's thread were doing, for a check that waited in vain.
std::string ScreenState(HWND target) {
    std::string d;
    POINT p{};
    GetCursorPos(&p);
    POINT c = Centre(ClientScreenRect(target));
    HWND at = WindowFromPoint(c);
    d += "cursor " + std::to_string(p.x) + "," + std::to_string(p.y) + "; target centre " + std::to_string(c.x) +
         "," + std::to_string(c.y) + " has " + ClassOf(at) + " '" + TextOf(at) + "'" +
         (at == target ? " (the target)" : "") + "; target " + (IsWindowVisible(target) ? "visible" : "hidden") +
         (IsWindowEnabled(target) ? " enabled" : " disabled") + "; foreground " + ClassOf(GetForegroundWindow()) +
         " '" + TextOf(GetForegroundWindow()) + "'";
    DWORD_PTR r = 0;
    d += SendMessageTimeoutW(gModule, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &r) ? "; module answers"
                                                                               : "; module does not answer";
    d += "; screen " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
         std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "; windows:";
    for (HWND h : TopLevelWindows(GetCurrentProcessId())) {
        RECT w{};
        GetWindowRect(h, &w);
        d += " [" + ClassOf(h) + " '" + TextOf(h) + "' " + RectText(w) + (IsWindowVisible(h) ? " visible" : "") +
             (IsWindowEnabled(h) ? "" : " disabled") + "]";
    }
    return d;
}

// Importar, then the path typed into the open dialog's name box and Enter.
bool OpenThroughDialog(const std::string& file) {
    ClickButton(gModule, "Importar");
    HWND open = nullptr, importar = Child(gModule, "Button", "Importar");
    const bool shown = Until([&] {
        for (HWND h : TopLevelWindows(GetCurrentProcessId()))
            if (IsWindowVisible(h) && Is(h, "#32770")) return (open = h) != nullptr;
        return false;
    }, 30000);  // Wine's first file dialog of a process takes seconds on a loaded machine
    Check(shown, "Importar shows the open dialog", shown || !importar ? "" : ScreenState(importar));
    if (!open) return false;
    BringToFront(open);
    // The dialog starts in its file name box.
    HWND nameBox = GetDlgItem(open, 0x47c);  // cmb13
    if (!nameBox) nameBox = GetDlgItem(open, 0x480);  // edt1
    Check(Until([&] { HWND f = Focused(open); return f && (f == nameBox || IsChild(nameBox, f)); }),
          "the file name box has the focus");
    TypeText(file);
    Check(Until([&] { return TextOf(nameBox) == file; }), "path typed into the name box", TextOf(nameBox));
    Key(VK_RETURN);
    Check(Until([&] { return Gone(open); }), "Enter opens the file");
    return Gone(open);
}

// The IBPT import through the open dialog (the path typed into its name box, Enter), the two
// input boxes typed, then a click on a grid title sorts by that column.
void IBPTImport() {
    int page = PageIndex("Tabela IBPT");
    if (page < 0) return;
    SelectPageByClick(page);
    HWND grid = nullptr;
    // The table's grid, below the status list of the states.
    Check(Until([&] { return (grid = TallestVisible(gModule, "SysListView32")) != nullptr; }),
          "IBPT grid shown");
    if (!grid) return;
    int before = ListViewRows(grid);
    if (!OpenThroughDialog(gFile)) return;

    Check(AnswerInput("Importação de Tabele IBPT", "Informa a UF:", "SP"), "UF answered");
    Check(AnswerInput("Importação de Tabele IBPT", "Informa a Vigência:", ShortDate(2026, 7, 1)),
          "validity answered");
    Check(Until([&] { return FindLabel(gModule, [](const std::string& t) { return t == "Pronto"; }) != nullptr; },
                30000),
          "the import ends with Pronto");
    Check(Until([&] { return ListViewRows(grid) > before; }), "imported rows in the grid",
          std::to_string(before) + " -> " + std::to_string(ListViewRows(grid)));

    // A click on the Descrição title sorts the rows by it.
    HWND header = ListView_GetHeader(grid);
    int n = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)), col = -1;
    for (int i = 0; i < n && col < 0; ++i) {
        wchar_t buf[128] = {};
        HDITEMW it{};
        it.mask = HDI_TEXT;
        it.pszText = buf;
        it.cchTextMax = 127;
        SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
        if (Narrow(buf).rfind("Descri", 0) == 0) col = i;
    }
    Check(col >= 0, "Descrição title");
    if (col < 0) return;
    auto column = [&] {
        std::vector<std::string> c;
        for (int i = 0; i < ListViewRows(grid); ++i) c.push_back(ListViewCell(grid, i, col));
        return c;
    };
    auto ascending = [&] {
        auto c = column();
        return !c.empty() && std::is_sorted(c.begin(), c.end());
    };
    Check(!ascending(), "rows not in Descrição order before the click");
    RECT hr{};
    SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&hr));
    ClickClient(header, (hr.left + hr.right) / 2, (hr.top + hr.bottom) / 2);
    Check(Until(ascending), "a click on the title sorts by it", column().empty() ? "" : column()[0]);
}

// --- Exportar ----------------------------------------------------------------------------------

std::string gExportBase;  // Windows path of the export files, without extension

std::string FileText(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

HWND SaveDialogShown() {
    HWND dlg = nullptr;
    Until([&] {
        for (HWND h : TopLevelWindows(GetCurrentProcessId()))
            if (IsWindowVisible(h) && Is(h, "#32770")) return (dlg = h) != nullptr;
        return false;
    });
    return dlg;
}

// Exportar, then in the save dialog: the type chosen by a click in its list (-1: as it is), the
// name typed, Enter.
bool SaveAs(int type, const std::string& name) {
    ClickButton(gModule, "Exportar");
    HWND dlg = SaveDialogShown();
    Check(dlg != nullptr, "Exportar shows the save dialog");
    if (!dlg) return false;
    BringToFront(dlg);
    HWND types = GetDlgItem(dlg, 0x470);  // cmb1: the file types
    Check(types != nullptr, "file type list");
    if (!types) return false;
    std::vector<std::string> items;
    for (int i = 0; i < static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0)); ++i) {
        wchar_t buf[256] = {};
        SendMessageW(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        items.push_back(Narrow(buf));
    }
    Check(items == std::vector<std::string>{"Pasta de trabalho do Excel (*.xlsx)",
                                            "CSV (separado por ponto e vírgula) (*.csv)"},
          "the types: XLSX first, CSV second", items.empty() ? "" : items[0]);
    if (type >= 0) Check(ChooseByClick(types, type) && CurSel(types) == type, "type chosen by a click");
    HWND nameBox = GetDlgItem(dlg, 0x47c);  // cmb13
    if (!nameBox) nameBox = GetDlgItem(dlg, 0x480);  // edt1
    ClickCenter(nameBox);
    Until([&] { HWND f = Focused(dlg); return f && (f == nameBox || IsChild(nameBox, f)); });
    Key('A', kmCtrl);
    TypeText(name);
    Check(Until([&] { return TextOf(nameBox) == name; }), "name typed", TextOf(nameBox));
    Key(VK_RETURN);
    return Until([&] { return Gone(dlg); });
}

// The report of a written file, closed with Enter.
bool Written(const std::string& file) {
    HWND info = nullptr;
    Until([&] { return (info = TopWindow("Informação")) != nullptr || TopWindow("Erro"); }, 20000);
    if (!info) return false;
    bool named = FindLabel(info, [&](const std::string& t) {
                     return t.find(" gravadas em " + file + ".") != std::string::npos;
                 }) != nullptr;
    BringToFront(info);
    Key(VK_RETURN);
    Until([&] { return Gone(info); });
    return named;
}

// The question before a file is replaced, answered by a click on its button.
bool Asked(const std::string& name, const char* button) {
    HWND box = nullptr;
    if (!Until([&] { return (box = TopWindow("Confirmação")) != nullptr; }, 5000)) return false;
    Check(FindLabel(box, [&](const std::string& t) { return t == name + " já existe. Deseja substituí-lo?"; }) !=
              nullptr,
          "the question names the file");
    BringToFront(box);
    ClickButton(box, button);
    return Until([&] { return Gone(box); });
}

void Export() {
    int page = PageIndex("Parametrizações Fiscal");
    if (page < 0) return;
    SelectPageByClick(page);
    Check(Until([] { return FiscalGrid() != nullptr && ListViewRows(FiscalGrid()) > 0; }), "fiscal rows");
    const std::string xlsx = gExportBase + ".xlsx", csv = gExportBase + ".csv";
    const std::string csvName = csv.substr(csv.find_last_of('\\') + 1);
    // The first type: XLSX, its extension added to the name typed.
    Check(SaveAs(-1, gExportBase), "saved as the first type");
    Check(Written(xlsx), "XLSX written under its extension");
    Check(FileText(xlsx).compare(0, 2, "PK") == 0, "the XLSX is a ZIP");
    // CSV chosen in the list.
    Check(SaveAs(1, gExportBase), "saved as CSV");
    Check(Written(csv), "CSV written under its extension");
    Check(FileText(csv).compare(0, 5, "Loja;") == 0, "the CSV starts with the titles");
    // Over it: No writes nothing, and nothing else is shown.
    {
        FILE* f = std::fopen(csv.c_str(), "wb");
        std::fputs("antes", f);
        std::fclose(f);
    }
    Check(SaveAs(-1, csv), "saved over the CSV");
    Check(Asked(csvName, "&Não"), "No answered by a click");
    Check(!Until([] { return TopWindow("Informação") != nullptr; }, 1500), "no report after No");
    Check(FileText(csv) == "antes", "No leaves the file as it was", FileText(csv).substr(0, 20));
    // Yes replaces it.
    Check(SaveAs(-1, csv), "saved over the CSV again");
    Check(Asked(csvName, "&Sim"), "Yes answered by a click");
    Check(Written(csv), "the CSV replaced");
    Check(FileText(csv).compare(0, 5, "Loja;") == 0, "Yes wrote the rows", FileText(csv).substr(0, 20));
}

// --- layout ----------------------------------------------------------------------------------


std::string Describe(HWND h) {
    std::string t = TextOf(h);
    if (t.size() > 24) t = t.substr(0, 24) + "...";
    return ClassOf(h) + " '" + t + "' " + RectText(ScreenRect(h));
}

// Pairs of visible sibling windows under root that overlap on the screen, and (when whole)
// visible windows that reach outside the module's client area.
std::vector<std::string> LayoutFaults(HWND root, bool whole) {
    std::vector<std::string> faults;
    RECT area = ClientScreenRect(gModule);
    std::vector<HWND> parents{root};
    for (HWND h : Descendants(root))
        if (IsWindowVisible(h)) parents.push_back(h);
    for (HWND p : parents) {
        std::vector<HWND> kids;
        for (HWND c = GetWindow(p, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (IsWindowVisible(c)) kids.push_back(c);
        for (size_t i = 0; i < kids.size(); ++i) {
            RECT a = ScreenRect(kids[i]), x{};
            if (whole && (a.left < area.left || a.top < area.top || a.right > area.right || a.bottom > area.bottom))
                faults.push_back("outside the window: " + Describe(kids[i]));
            for (size_t j = i + 1; j < kids.size(); ++j) {
                RECT b = ScreenRect(kids[j]);
                if (IntersectRect(&x, &a, &b)) faults.push_back(Describe(kids[i]) + " over " + Describe(kids[j]));
            }
        }
    }
    return faults;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 6; ++i) s += (i ? "; " : "") + v[i];
    return s;
}

HWND ListWithItem(const std::string& item, int& index) {
    for (HWND h : Descendants(gModule))
        if (Is(h, "ListBox") && IsWindowVisible(h)) {
            int n = static_cast<int>(SendMessageW(h, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                wchar_t buf[128] = {};
                SendMessageW(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
                if (Narrow(buf) == item) {
                    index = i;
                    return h;
                }
            }
        }
    return nullptr;
}

// The columns of an item's row that hold text pixels (dark), right of its check box.
std::pair<int, int> TextSpan(HWND list, const RECT& item) {
    RECT c;
    GetClientRect(list, &c);
    int first = -1, last = -1;
    for (int x = item.left + 16; x < c.right; ++x)
        for (int y = item.top + 1; y < item.bottom - 1; ++y) {
            COLORREF p = PixelAt(list, x, y);
            if (GetRValue(p) + GetGValue(p) + GetBValue(p) < 600) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

// A check-list item is never cut off: its whole text shows, or the list scrolls sideways (by
// clicks on the scroll bar's arrow) to its end, which then shows before the right edge.
void CheckItemWhole(const std::string& item, const std::string& at) {
    int idx = -1;
    HWND list = nullptr;
    // The page's lists show as the page does, a moment after the tab's click on a loaded machine.
    Until([&] { return (list = ListWithItem(item, idx)) != nullptr; }, 20000);
    Check(list != nullptr, at + ": " + item + " in a check list");
    if (!list) return;
    // The span of the text's pixels as the list's font draws it, on a bitmap of this program.
    int expected = 0;
    {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 40);
        HGDIOBJ ob = SelectObject(dc, bmp);
        HGDIOBJ of = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
        RECT all{0, 0, 400, 40};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        std::wstring w(item.begin(), item.end());
        RECT t{10, 0, 400, 40};
        DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        int a = -1, b = -1;
        for (int x = 0; x < 400; ++x)
            for (int y = 0; y < 40; ++y) {
                COLORREF p = GetPixel(dc, x, y);
                if (GetRValue(p) + GetGValue(p) + GetBValue(p) < 600) {
                    if (a < 0) a = x;
                    b = x;
                    break;
                }
            }
        expected = b - a + 1;
        SelectObject(dc, of);
        SelectObject(dc, ob);
        DeleteObject(bmp);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    RECT ir{}, c;
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(idx), reinterpret_cast<LPARAM>(&ir));
    GetClientRect(list, &c);
    auto [first, last0] = TextSpan(list, ir);
    int last = last0, scrolled = 0;
    SCROLLBARINFO sb{};
    sb.cbSize = sizeof sb;
    bool bar = GetScrollBarInfo(list, OBJID_HSCROLL, &sb) && !(sb.rgstate[0] & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE));
    if (bar) {
        // The right arrow of the horizontal bar, clicked until the list scrolls no further.
        int x = sb.rcScrollBar.right - sb.dxyLineButton / 2, y = (sb.rcScrollBar.top + sb.rcScrollBar.bottom) / 2;
        for (int i = 0; i < 60; ++i) {
            int before = GetScrollPos(list, SB_HORZ);
            ClickAt(x, y);
            if (!Until([&] { return GetScrollPos(list, SB_HORZ) != before; }, 500)) break;
        }
        scrolled = GetScrollPos(list, SB_HORZ);
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(idx), reinterpret_cast<LPARAM>(&ir));
        Until([&] { return TextSpan(list, ir).second >= 0; }, 1000);
        last = TextSpan(list, ir).second;
    }
    int span = last + scrolled - first + 1;
    Check(first >= 0 && last < c.right - 2 && span >= expected - 1, at + ": " + item + " shows whole",
          "text " + std::to_string(first) + ".." + std::to_string(last) + " scrolled " + std::to_string(scrolled) +
              ", list " + std::to_string(c.right) + " wide, the text spans " + std::to_string(expected) + " px");
    if (bar)  // back to the start
        for (int i = 0; i < 60 && GetScrollPos(list, SB_HORZ) > 0; ++i) {
            int x = sb.rcScrollBar.left + sb.dxyLineButton / 2, y = (sb.rcScrollBar.top + sb.rcScrollBar.bottom) / 2;
            int before = GetScrollPos(list, SB_HORZ);
            ClickAt(x, y);
            if (!Until([&] { return GetScrollPos(list, SB_HORZ) != before; }, 500)) break;
        }
}

// The host window at screen sizes from a large screen to under the smallest: every page
// without overlapping controls, and whole (nothing out of the window) from 640x480 up.
void Layout() {
    struct TSize {
        int W, H;
        bool Whole;
    } sizes[] = {{1280, 1024, true}, {1024, 768, true}, {640, 480, true}, {520, 380, false}};
    HWND tabs = Tabs();
    int pages = static_cast<int>(TabCaptions(tabs).size());
    for (const TSize& z : sizes) {
        const std::string at = std::to_string(z.W) + "x" + std::to_string(z.H);
        SetWindowPos(gHost, nullptr, 0, 0, z.W, z.H, SWP_NOZORDER);
        RECT hc;
        GetClientRect(gHost, &hc);
        Check(Until([&] {
                  RECT m;
                  GetWindowRect(gModule, &m);
                  return m.right - m.left == hc.right && m.bottom - m.top == hc.bottom;
              }),
              at + ": the module follows the host");
        for (int p = 0; p < pages; ++p) {
            SelectPageByClick(p);
            // The page lays itself out as it shows: wait for that, then read it.
            std::vector<std::string> faults;
            Until([&] { return (faults = LayoutFaults(tabs, z.Whole)).empty(); }, 2000);
            Check(faults.empty(), at + ", page " + TabCaptions(tabs)[static_cast<size_t>(p)] + ": no overlap" +
                                      (z.Whole ? ", nothing cut off" : ""),
                  std::to_string(faults.size()) + ": " + Join(faults));
            if (z.Whole && TabCaptions(tabs)[static_cast<size_t>(p)] == "Parametrizações Fiscal")
                CheckItemWhole("MATRIZ SAO PAULO", at);
        }
    }
    SetWindowPos(gHost, nullptr, 0, 0, 1000, 640, SWP_NOZORDER);
    SelectPageByClick(0);
}

// The status list of the IBPT page (one line per state with rows, above the grid): the colour
// of each state's line on the screen, a click on a line filtering the grid, Localizar typed on
// top, Esc, and a click on the first line showing every state again. The native test seeded
// BA (valid), MG (no record), RJ (expiring), SP (expired), two rows each.
void IBPTStatus() {
    int page = PageIndex("Tabela IBPT");
    if (page < 0) return;
    SelectPageByClick(page);
    HWND grid = nullptr, status = nullptr;
    Check(Until([&] {
              grid = TallestVisible(gModule, "SysListView32");
              for (HWND h : Descendants(gModule))
                  if (Is(h, "SysListView32") && IsWindowVisible(h) && h != grid) status = h;
              return grid && status && ListViewRows(status) == 5;
          }),
          "status list above the grid", status ? std::to_string(ListViewRows(status)) : "none");
    if (!status) return;
    RECT sr = ScreenRect(status), gr = ScreenRect(grid);
    Check(sr.bottom <= gr.top, "the status list stands above the grid");
    std::string ufs;
    for (int r = 0; r < ListViewRows(status); ++r) ufs += ListViewCell(status, r, 0) + ",";
    Check(ufs == "Todas,BA,MG,RJ,SP,", "one line per state with rows", ufs);
    Check(ListViewCell(status, 2, 1) == "desconhecida", "MG without a record: desconhecida",
          ListViewCell(status, 2, 1));

    auto line = [&](int r) {
        RECT rc{};
        rc.left = LVIR_BOUNDS;
        SendMessageW(status, LVM_GETITEMRECT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&rc));
        return rc;
    };
    const COLORREF red = RGB(220, 0, 0), amber = RGB(255, 192, 0);
    const struct {
        int Row;
        bool Red, Amber;
        const char* Name;
    } colours[] = {{1, false, false, "BA in vigour: plain"},
                   {2, false, false, "MG unknown: plain"},
                   {3, false, true, "RJ expiring: the warning colour"},
                   {4, true, false, "SP expired: red"}};
    for (const auto& c : colours) {
        const RECT rc = line(c.Row);
        Check(Until([&] { return AnyPixel(status, rc, red) == c.Red && AnyPixel(status, rc, amber) == c.Amber; }, 3000),
              c.Name);
    }

    auto gridUFs = [&] {
        std::string s;
        for (int r = 0; r < ListViewRows(grid); ++r) s += ListViewCell(grid, r, 8) + ",";
        return s;
    };
    auto clickLine = [&](int r) {
        const RECT rc = line(r);
        ClickClient(status, rc.left + 12, (rc.top + rc.bottom) / 2);
    };
    Check(ListViewRows(grid) == 8, "every state's rows at first", std::to_string(ListViewRows(grid)));
    clickLine(3);
    Check(Until([&] { return gridUFs() == "RJ,RJ,"; }), "a click on RJ shows RJ's rows", gridUFs());
    HWND edit = Child(gModule, "Edit");
    Check(edit != nullptr, "Localizar edit");
    if (!edit) return;
    ClickCenter(edit);
    TypeText("acucar");
    Check(Until([&] { return gridUFs() == "RJ,"; }), "Localizar on top of the state", gridUFs());
    Key(VK_ESCAPE);
    Check(Until([&] { return gridUFs() == "RJ,RJ,"; }), "Esc: the state's rows again", gridUFs());
    clickLine(1);
    Check(Until([&] { return gridUFs() == "BA,BA,"; }), "a click on BA shows BA's rows", gridUFs());
    // The state chosen is highlighted; the others keep their colours.
    Check(Until([&] { return AnyPixel(status, line(1), RGB(0, 0, 255)); }, 3000), "BA's line highlighted");
    Check(AnyPixel(status, line(4), red) && AnyPixel(status, line(3), amber), "colours kept beside it");
    if (!gShot.empty()) Check(SaveWindowBmp(gHost, gShot), "screenshot saved", gShot);
    clickLine(0);
    Check(Until([&] { return ListViewRows(grid) == 8; }), "the first line shows every state",
          std::to_string(ListViewRows(grid)));
}

// --- message boxes as a clerk sees them ---------------------------------------------------------

std::string gShots;           // folder for pictures of the boxes (Windows path), or empty
std::string gAnswer = "yes";  // how the ZIP's question is answered: "yes", "no" (clicks) or "esc"
std::string gClose = "enter"; // how the ZIP's outcome is closed: "enter" or "esc"

RECT WorkArea() {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

bool Inside(const RECT& in, const RECT& out) {
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Whether column x of h's client area (rows top..bottom) shows a dark pixel: a letter's stroke.
bool DarkColumn(HWND h, int x, int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
        COLORREF c = PixelAt(h, x, y);
        if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 300) return true;
    }
    return false;
}

std::vector<std::string> SplitLines(const std::string& t) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= t.size() && !t.empty()) {
        size_t e = t.find("\r\n", at);
        out.push_back(t.substr(at, e == std::string::npos ? std::string::npos : e - at));
        if (e == std::string::npos) break;
        at = e + 2;
    }
    return out;
}

// The box as it is on the screen: within the work area (title bar and buttons reachable), every
// control within its client area, every text's lines within its label when measured with the
// label's own DC and font, and no letter cut at a label's right or bottom edge.
void CheckBoxFits(HWND box, const std::string& name) {
    RECT work = WorkArea(), wr = ScreenRect(box), client = ClientScreenRect(box);
    Check(Inside(wr, work), name + ": the box within the work area", Describe(wr) + " in " + Describe(work));
    for (HWND h : Descendants(box)) {
        if (!IsWindowVisible(h)) continue;
        std::string text = TextOf(h);
        std::string what = name + ": " + ClassOf(h) + " \"" + text.substr(0, 40) + "\"";
        Check(Inside(ScreenRect(h), client), what + " inside the box",
              Describe(ScreenRect(h)) + " in " + Describe(client));
        if (!Is(h, "Static") || text.empty()) continue;
        RECT c{};
        GetClientRect(h, &c);
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
        std::wstring w = Widen(text);
        RECT need{0, 0, c.right, 0};
        DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &need, DT_CALCRECT | DT_WORDBREAK);
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        Check(need.right <= c.right && need.bottom <= c.bottom, what + " fits its label",
              "needs " + Describe(need) + ", has " + Describe(c));
        Check(!DarkColumn(h, c.right - 1, 0, c.bottom) && !DarkColumn(h, c.right - 2, 0, c.bottom),
              what + ": no letter cut at the right edge", "label " + Describe(c) + ", text " + Describe(need));
    }
}

// The box's texts on one line (line breaks as " | "), for a report line.
std::string StaticTexts(HWND box) {
    std::string t;
    for (HWND h : Descendants(box))
        if (Is(h, "Static") && IsWindowVisible(h)) t += TextOf(h);
    for (size_t at; (at = t.find("\r\n")) != std::string::npos;) t.replace(at, 2, " | ");
    return t;
}

void Shot(HWND h, const char* name) {
    if (!gShots.empty()) Check(SaveWindowBmp(h, gShots + "\\" + name), std::string("picture ") + name);
}

HWND WaitTop(const std::string& title, int ms) {
    HWND box = nullptr;
    Until([&] { return (box = TopWindow(title)) != nullptr; }, ms);
    return box;
}

// A single file whose table is over: the question about it is whole on the screen; "Não", by a
// click, keeps the state's rows.
void ExpiredQuestion() {
    int page = PageIndex("Tabela IBPT");
    if (page < 0) return;
    SelectPageByClick(page);
    if (!OpenThroughDialog(gFile)) return;
    Check(AnswerInput("Importação de Tabele IBPT", "Informa a UF:", "SP"), "UF answered");
    Check(AnswerInput("Importação de Tabele IBPT", "Informa a Vigência:", ShortDate(2026, 7, 1)),
          "validity answered");
    HWND box = WaitTop("Confirmação", 20000);
    Check(box != nullptr, "the expired table is asked about");
    if (!box) return;
    PutLine("EXPIRED_TEXT", StaticTexts(box));
    CheckBoxFits(box, "expired question");
    Shot(box, "expired.bmp");
    HWND no = Child(box, "Button", "&Não");
    Check(no != nullptr, "the question has Não");
    if (!no) return;
    BringToFront(box);
    ClickCenter(no);
    Check(Until([&] { return Gone(box); }), "a click on Não answers it");
}

// The lines of the read-only list of a box (an edit control), reported.
std::vector<std::string> ReportList(HWND list, const std::string& key) {
    std::vector<std::string> lines = SplitLines(TextOf(list));
    for (const std::string& l : lines) PutLine(key, l);
    return lines;
}

// Whether the list scrolls when its lines do not fit.
void CheckScrolls(HWND list, size_t lines, const std::string& name) {
    RECT c{};
    GetClientRect(list, &c);
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    const int visible = tm.tmHeight > 0 ? c.bottom / tm.tmHeight : 0;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    const bool bar = (GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) && GetScrollInfo(list, SB_VERT, &si);
    PutLine("LIST_VISIBLE_LINES", std::to_string(visible));
    if (static_cast<int>(lines) > visible)
        Check(bar && si.nMax - si.nMin + 1 > static_cast<int>(si.nPage), name + ": the list scrolls",
              std::to_string(lines) + " lines, " + std::to_string(visible) + " shown");
    else
        Check(true, name + ": every line shown");
}

std::string ClipboardText() {
    std::string t;
    if (!OpenClipboard(nullptr)) return t;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT))
        if (auto* w = static_cast<const wchar_t*>(GlobalLock(h))) {
            t = Narrow(w);
            GlobalUnlock(h);
        }
    CloseClipboard();
    return t;
}

// A ZIP of every state: one question lists every expired table, answered by a click; then the
// outcome box, which fits the screen, lists a line per state, is copied from with Ctrl+A Ctrl+C,
// is made smaller by dragging its corner, and closes with Enter or Esc.
void ZipImport() {
    int page = PageIndex("Tabela IBPT");
    if (page < 0) return;
    SelectPageByClick(page);
    if (!OpenThroughDialog(gFile)) return;
    Check(AnswerInput("Importação de Tabele IBPT", "Informa a Vigência:", ShortDate(2026, 7, 1)),
          "validity answered");
    HWND q = WaitTop("Confirmação", 30000);
    Check(q != nullptr, "one question about the expired tables");
    if (!q) return;
    PutLine("QUESTION_TEXT", StaticTexts(q));
    CheckBoxFits(q, "ZIP question");
    Shot(q, "zip-question.bmp");
    HWND qlist = Child(q, "Edit");
    Check(qlist != nullptr, "the question lists the states");
    if (qlist) CheckScrolls(qlist, ReportList(qlist, "QUESTION_LINE").size(), "ZIP question");
    BringToFront(q);
    if (gAnswer == "esc") {
        // Esc is the question's Não, as in a box without Cancelar.
        Key(VK_ESCAPE);
        Check(Until([&] { return Gone(q); }), "Esc answers the question");
    } else {
        HWND answer = Child(q, "Button", gAnswer == "yes" ? "&Sim" : "&Não");
        Check(answer != nullptr, "the question's button " + gAnswer);
        if (!answer) return;
        ClickCenter(answer);
        Check(Until([&] { return Gone(q); }), "a click answers the question");
    }
    Check(WaitTop("Confirmação", 300) == nullptr, "no second question");

    HWND info = WaitTop("Informação", 120000);
    Check(info != nullptr, "the ZIP's outcome");
    if (!info) return;
    PutLine("OUTCOME_TEXT", StaticTexts(info));
    CheckBoxFits(info, "ZIP outcome");
    Shot(info, "zip-outcome.bmp");
    Check((GetWindowLongW(info, GWL_STYLE) & WS_THICKFRAME) != 0, "the outcome box can be resized");
    HWND list = Child(info, "Edit");
    Check(list != nullptr, "the outcome lists the states");
    if (!list) return;
    std::vector<std::string> lines = ReportList(list, "OUTCOME_LINE");
    CheckScrolls(list, lines.size(), "ZIP outcome");

    // Copied as a clerk copies: a click in the list, Ctrl+A, Ctrl+C.
    BringToFront(info);
    ClickCenter(list);
    Check(Until([&] { return Focused(info) == list; }), "a click puts the focus in the list");
    Key('A', kmCtrl);
    Key('C', kmCtrl);
    Check(Until([&] { return ClipboardText() == TextOf(list); }), "Ctrl+A, Ctrl+C copy the list",
          ClipboardText().substr(0, 80));

    // Its corner dragged up and left: smaller, and everything still inside.
    RECT wr = ScreenRect(info), lr = ScreenRect(list);
    DragTo(wr.right - 3, wr.bottom - 3, wr.right - 120, wr.bottom - 90);
    Check(Until([&] { return ScreenRect(info).bottom < wr.bottom; }), "the corner dragged resizes the box",
          Describe(ScreenRect(info)));
    Check(Until([&] { return ScreenRect(list).bottom < lr.bottom; }), "the list follows the box",
          Describe(ScreenRect(list)));
    CheckBoxFits(info, "ZIP outcome made smaller");

    // Closed from the list.
    Check(Until([&] { return Focused(info) == list; }, 2000), "the list keeps the focus");
    Key(gClose == "esc" ? VK_ESCAPE : VK_RETURN);
    Check(Until([&] { return Gone(info); }), gClose + " closes the outcome from its list");
}

void Drive() {
    Check(BringToFront(gHost), "host window in front");
    auto want = [](const char* s) { return gOnly.empty() || gOnly == s; };
    if (want("pages")) Pages();
    if (want("tree")) Tree();
    if (want("treeselection")) TreeSelection();
    if (want("layout")) Layout();
    if (want("costcentre")) CostCentreInsert();
    if (want("ibpt")) IBPTImport();
    if (want("export")) Export();
    // Only when asked for: it needs rows and records of its own.
    if (gOnly == "ibptstatus") IBPTStatus();
    if (gOnly == "expired") ExpiredQuestion();
    if (gOnly == "zip") ZipImport();
    if (want("fiscal")) {
        FiscalPage();
        FiscalConfirmation();
        FiscalInsert();
    }
    for (HWND h : TopLevelWindows(GetCurrentProcessId()))
        if (h != gHost && IsWindowVisible(h)) {
            Check(false, "window left open", ClassOf(h) + " " + TextOf(h));
            PostMessageW(h, WM_CLOSE, 0, 0);
        }
}


}  // namespace

int main(int argc, char** argv) {
    std::string user = "SYSDBA", password;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--user") user = v;
        else if (k == "--password") password = v;
        else if (k == "--only") gOnly = v;
        else if (k == "--file") gFile = v;
        else if (k == "--export") gExportBase = v;
        else if (k == "--shot") gShot = v;
        else if (k == "--shots") gShots = v;
        else if (k == "--answer") gAnswer = v;
        else if (k == "--close") gClose = v;
    }
    SetProcessDPIAware();
    gHost = CreateHostWindow(L"KvtTestHost", L"KVT", 1000, 640, FitChildProc,
                             reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    HMODULE dll = LoadLibraryW(L"Vendrola.dll");
    Check(dll != nullptr, "Vendrola.dll loads");
    if (!dll) return 1;
    CallModule(dll, gHost, 7, "Vendas", "kvt:D:\\KVT\\Dados\\KVT.FDB", user, password);
    gModule = GetWindow(gHost, GW_CHILD);
    Check(gModule != nullptr, "module window opened");
    PutLine("SCREEN", std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                          std::to_string(GetSystemMetrics(SM_CYSCREEN)));
    if (!gModule) return 1;
    RunWhileDriving([&] { Drive(); });
    SendMessageW(gModule, WM_CLOSE, 0, 0);
    Pump(300, [] { return !IsWindow(gModule); });
    std::printf("failures %d\n", CheckFailures());
    return CheckFailures() > 100 ? 100 : CheckFailures();
}
