// The cost-centre page of Vendrola.dll as a clerk meets it: this program is the host (a window
// of its own, SetLibOpen/ResetLibOpen exported), opens the module with CallProc in remote mode
// (the native test has written KVT.ini and started the SQL web server) and then, from a second
// thread while the UI thread runs its loops, reads the tree, clicks the page's buttons, answers
// the dialogs and looks at the pixels drawn.
//   costcentres_wprog --user U [--password P] --out <file for Salvar> [--shot <bmp>] [--db HOSTDB]
// (the password may come in VENDROLA_PASSWORD)
// Prints "ok <check>" or "FAIL <check>: <detail>" per check; the exit code is the number of
// failures.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/support/WinTestUtil.h"

using namespace wtest;

// regparm(1) passes the argument in EAX, as Delphi's register convention does in 32-bit code, and
// extern "C" keeps the exported name unmangled.
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) SetLibOpen(int32_t entry) {
    std::printf("host: SetLibOpen %d\n", static_cast<int>(entry));
}
extern "C" __declspec(dllexport) void __attribute__((regparm(1))) ResetLibOpen(int32_t entry) {
    std::printf("host: ResetLibOpen %d\n", static_cast<int>(entry));
}

namespace {

// Windows treats class names without regard to case, so the comparison does too.
bool SameClass(HWND h, const char* cls) { return lstrcmpiA(ClassOf(h).c_str(), cls) == 0; }

// Returns the first match in the order Descendants gives; an empty text accepts any caption.
HWND Child(HWND parent, const char* cls, const std::string& text = {}) {
    for (HWND h : Descendants(parent))
        if (SameClass(h, cls) && (text.empty() || TextOf(h) == text)) return h;
    return nullptr;
}

// Polls from this (driver) thread; the UI thread keeps running its loop.
bool Until(const std::function<bool()>& pred, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // Several callers store the window they find from inside the predicate, so polling stops
        // as soon as it succeeds.
        if (pred()) return true;
        Sleep(20);
    }
    // One last try after the deadline catches a change during the final sleep, and runs the
    // predicate even when ms is 0.
    return pred();
}

// Hidden windows are skipped, so a dialog that was closed by hiding counts as gone. A null cls
// accepts any class.
HWND TopWindow(const std::string& title, const char* cls = nullptr) {
    for (HWND h : TopLevelWindows(GetCurrentProcessId()))
        if (IsWindowVisible(h) && TextOf(h) == title && (!cls || SameClass(h, cls))) return h;
    return nullptr;
}

// Puts one > per level before each label and a bar after it, so a root with one child reads
// "CENTRO DE CUSTOS|>01 - ADMINISTRAÇÃO|". The checks compare this text and also print it as their
// detail.
std::string TreeDump(HWND tree) {
    std::string s;
    for (const TTreeItem& i : TreeItems(tree)) s += std::string(i.Level, '>') + i.Text + "|";
    return s;
}

void Repaint(HWND h) {
    // Invalidates the window with all its children and asks for the painting at once; the pause
    // leaves time for drawing that comes later.
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
}

// An empty Shot means no screenshots. An empty Password goes through PasswordArg in main before
// use.
struct TArgs {
    std::string User = "SYSDBA", Password, Out, Shot;
    std::string Db = "kvt:D:\\KVT\\Dados\\KVT.FDB";  // the host's database
};

// main sets both handles before it starts Drive, which only reads them.
HWND gHost = nullptr;
HWND gModule = nullptr;

// Runs the steps in a fixed order, each building on the tree the one before left behind. Clicks
// that open a dialog are posted, because a sent click would not return until that dialog closed
// and this thread could not answer it. A missing tree or Atualizar button ends the run early, as
// the later steps need them.
void Drive(const TArgs& a, TBoxWatcher& boxes) {
    HWND tree = Child(gModule, "SysTreeView32");
    Check(tree != nullptr, "tree view exists");
    if (!tree) return;

    // --- after start-up: the first page, only the collapsed root -------------------------------
    HWND tabs = Child(gModule, "SysTabControl32");
    if (tabs) {
        auto caps = TabCaptions(tabs);
        int sel = TabSelected(tabs);
        // The range test comes first because the selected index is -1 when no tab is selected, and
        // caps must not be read there.
        Check(sel >= 0 && sel < static_cast<int>(caps.size()) && caps[sel] == "Centro de Custos",
              "first page active after start-up", "selected " + std::to_string(sel));
    }
    auto items = TreeItems(tree);
    Check(!items.empty() && items[0].Text == "CENTRO DE CUSTOS" && !items[0].Expanded &&
              items[0].Level == 0,
          "collapsed root after start-up", TreeDump(tree));
    HTREEITEM root = TreeView_GetRoot(tree);
    // The next visible item follows expansion, so null here means that no child of the root is
    // showing.
    Check(TreeView_GetNextVisible(tree, root) == nullptr, "only the root shows");
    // The root and four rows: 01, 01.001, 02 and 03.
    Check(items.size() == 5, "every row in the tree", TreeDump(tree));
    Check(IsWindowVisible(tree) != 0, "tree visible");

    // --- Atualizar expands ---------------------------------------------------------------------
    HWND btAtualizar = Child(gModule, "Button", "Atualizar");
    Check(btAtualizar != nullptr, "button Atualizar");
    for (const char* cap : {"Recolher", "Expandir", "Editar", "Inserir", "Salvar", "Copiar"})
        Check(Child(gModule, "Button", cap) != nullptr, std::string("button ") + cap);
    if (!btAtualizar) return;
    // Sent rather than posted, so the click has been handled before the tree is read again.
    SendMessageW(btAtualizar, BM_CLICK, 0, 0);
    items = TreeItems(tree);
    bool allOpen = !items.empty();
    // Items come parent first, so an item has children exactly when the next one is deeper. 01 at
    // level 1 followed by 01.001 at level 2 must be expanded; 02 followed by 03 is a leaf and is
    // passed over.
    for (size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i + 1].Level > items[i].Level && !items[i].Expanded) allOpen = false;
    Check(allOpen && items.size() == 5, "Atualizar rebuilds and expands", TreeDump(tree));
    Check(TreeDump(tree) ==
              "CENTRO DE CUSTOS|>01 - ADMINISTRAÇÃO|>>01.001 - RH|>02 - VENDAS|>03 - FÁBRICA|",
          "tree labels in code order", TreeDump(tree));

    // --- the selected node in pure red, without the focus ---------------------------------------
    HTREEITEM adm = TreeFind(tree, "01 - ADMINISTRAÇÃO");
    HTREEITEM vendas = TreeFind(tree, "02 - VENDAS");
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(adm));
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    // Focus belongs to a thread, so GetFocus called from here would not report the UI thread's
    // focus.
    GetGUIThreadInfo(GetWindowThreadProcessId(tree, nullptr), &gui);
    Check(gui.hwndFocus != tree, "tree without focus");
    Repaint(gModule);
    const COLORREF red = RGB(255, 0, 0);
    // Both rows are examined: red in the selected one alone would not show that the other stayed
    // free of it.
    RECT ra = TreeItemRect(tree, adm), rv = TreeItemRect(tree, vendas);
    Check(AnyPixel(tree, ra, red), "selected node drawn in red");
    Check(!AnyPixel(tree, rv, red), "other node not red");
    if (!a.Shot.empty()) SaveWindowBmp(gHost, a.Shot);

    // --- Inserir through the dialog ----------------------------------------------------------
    root = TreeView_GetRoot(tree);  // Atualizar made new items
    // With the root selected the new centre goes to the top level, where 01, 02 and 03 exist,
    // hence the expected proposal 04.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
    PostMessageW(Child(gModule, "Button", "Inserir"), BM_CLICK, 0, 0);
    HWND dlg = nullptr;
    Until([&] { return (dlg = TopWindow("Criar/Editar Centro de Custo")) != nullptr; });
    Check(dlg != nullptr, "Inserir opens the dialog");
    if (dlg) {
        HWND code = nullptr, name = nullptr;
        for (HWND h : Descendants(dlg)) {
            if (!SameClass(h, "Edit")) continue;
            // The read-only field is the code; the first editable one is taken as the name.
            if (GetWindowLongW(h, GWL_STYLE) & ES_READONLY) code = h;
            else if (!name) name = h;
        }
        Check(code && TextOf(code) == "04", "proposed code 04", code ? TextOf(code) : "no field");
        HWND ok = Child(dlg, "Button", "OK");
        Check(ok != nullptr && Child(dlg, "Button", "Cancelar") != nullptr, "OK and Cancelar");
        if (ok && name) {
            // Cleared so that only boxes raised by this click are counted.
            boxes.Clear();
            PostMessageW(ok, BM_CLICK, 0, 0);
            Until([&] { return boxes.Count() > 0; }, 5000);
            auto seen = boxes.Boxes();
            Check(seen.size() == 1 && seen[0].Title == "Informação" &&
                      seen[0].Text().find("Campo Descrição inválido") != std::string::npos,
                  "empty name refused", seen.empty() ? "no box" : seen[0].Title + ": " + seen[0].Text());
            // The watcher answers the box from its own side, so this waits for it to vanish before
            // the dialog is used again.
            bool gone = Until([&] { return TopWindow("Informação") == nullptr; }, 3000);
            std::string buttons;
            for (auto& b : seen) for (auto& t : b.Buttons) buttons += "[" + t + "]";
            Check(gone, "the watcher's OK closes the box", "buttons " + buttons);
            // A second click keeps the run going if the box is still up; the failed check above
            // stays recorded.
            if (!gone) {
                PostMessageW(Child(TopWindow("Informação"), "Button", "OK"), BM_CLICK, 0, 0);
                gone = Until([&] { return TopWindow("Informação") == nullptr; }, 3000);
                Check(gone, "a second OK closes the box");
            }
            Check(IsWindowVisible(dlg) != 0, "dialog stays open");
            // Sent as single characters, in lower case, so that the field itself has to turn them
            // into capitals. The text is plain ASCII, so no char is negative when widened to
            // WPARAM.
            for (char c : std::string("novo centro")) PostMessageW(name, WM_CHAR, c, 0);
            Until([&] { return TextOf(name) == "NOVO CENTRO"; }, 3000);
            Check(TextOf(name) == "NOVO CENTRO", "name typed in upper case", TextOf(name));
            if (!a.Shot.empty()) {
                Sleep(200);
                // Drops a four-character ending: page.bmp becomes page_dialog.bmp.
                SaveWindowBmp(dlg, a.Shot.substr(0, a.Shot.size() - 4) + "_dialog.bmp");
            }
            PostMessageW(ok, BM_CLICK, 0, 0);
        }
        Until([&] { return !IsWindow(dlg) || !IsWindowVisible(dlg); });
        // Recorded before the fallback below presses Cancelar, so leaving that way still fails the
        // check.
        bool closed = !IsWindow(dlg) || !IsWindowVisible(dlg);
        std::string state;
        if (!closed) {
            state = "enabled " + std::to_string(IsWindowEnabled(dlg)) + ", ok enabled " +
                    std::to_string(ok ? IsWindowEnabled(ok) : -1) + ", boxes " +
                    std::to_string(boxes.Count()) + ", windows:";
            for (HWND h : TopLevelWindows(GetCurrentProcessId()))
                if (IsWindowVisible(h)) state += " [" + ClassOf(h) + " " + TextOf(h) + "]";
            // Leave by Cancelar so that the rest can go on.
            PostMessageW(Child(dlg, "Button", "Cancelar"), BM_CLICK, 0, 0);
            Until([&] { return !IsWindow(dlg) || !IsWindowVisible(dlg); }, 3000);
        }
        Check(closed, "dialog closed by OK", state);
        // The tree may be updated only after the dialog has gone, so the new node is waited for.
        Until([&] { return TreeFind(tree, "04 - NOVO CENTRO") != nullptr; }, 5000);
        items = TreeItems(tree);
        // The last item in depth-first order at level 1 is by that fact the root's last child.
        Check(!items.empty() && items.back().Text == "04 - NOVO CENTRO" && items.back().Level == 1,
              "new node is the root's last child", TreeDump(tree));
    }

    // --- Salvar writes the file ---------------------------------------------------------------
    PostMessageW(Child(gModule, "Button", "Salvar"), BM_CLICK, 0, 0);
    HWND save = nullptr;
    Until([&] {
        // #32770 is the class of standard Windows dialogs; it is matched instead of the title,
        // which can depend on the system language.
        for (HWND h : TopLevelWindows(GetCurrentProcessId()))
            if (IsWindowVisible(h) && SameClass(h, "#32770")) return (save = h) != nullptr;
        return false;
    });
    Check(save != nullptr, "Salvar shows the save dialog");
    if (save) {
        HWND field = GetDlgItem(save, 0x47C);  // cmb13: the file name
        if (!field) field = GetDlgItem(save, 0x480);  // edt1
        Check(field != nullptr, "file name field");
        std::wstring w = Widen(a.Out);
        // Sent, not posted, because w has to stay alive until the control has taken the text.
        SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
        // The same notification the dialog gets when its default button is pressed.
        PostMessageW(save, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(save, IDOK)));
        Until([&] { return !IsWindow(save) || !IsWindowVisible(save); });
        // Writing can finish after the dialog has closed. Only the file's existence is tested, so
        // the path given with --out must not exist before the run.
        Until([&] { return GetFileAttributesA(a.Out.c_str()) != INVALID_FILE_ATTRIBUTES; }, 5000);
        Check(GetFileAttributesA(a.Out.c_str()) != INVALID_FILE_ATTRIBUTES, "export file written");
    }

    // --- Copiar shows the input box with the label ---------------------------------------------
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeFind(tree, "01.001 - RH")));
    PostMessageW(Child(gModule, "Button", "Copiar"), BM_CLICK, 0, 0);
    HWND input = nullptr;
    Until([&] { return (input = TopWindow("Centro de Custo")) != nullptr; });
    Check(input != nullptr, "Copiar shows the input box");
    if (input) {
        bool prompt = false;
        std::string value;
        for (HWND h : Descendants(input)) {
            if (TextOf(h) == "Centro de Custo Selecionado") prompt = true;
            if (SameClass(h, "Edit")) value = TextOf(h);
        }
        Check(prompt, "input box prompt");
        Check(value == "01.001 - RH", "input box holds the label", value);
        // The text is changed before OK, so that the unchanged label below shows the answer is not
        // written back to the tree.
        SendMessageW(Child(input, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"mudado"));
        PostMessageW(Child(input, "Button", "OK"), BM_CLICK, 0, 0);
        Until([&] { return !IsWindow(input) || !IsWindowVisible(input); });
        Check(TreeFind(tree, "01.001 - RH") != nullptr, "label unchanged after the answer");
    }
    // Nothing may stay open: the UI thread has to get back to this program's loop.
    for (int round = 0; round < 5; ++round)
        for (HWND h : TopLevelWindows(GetCurrentProcessId()))
            if (h != gHost && IsWindowVisible(h)) {
                // Each window found counts as a failure and is asked to close. Several rounds are
                // made because closing one window can uncover another, so a stubborn one may be
                // reported up to five times.
                Check(false, "window left open", ClassOf(h) + " " + TextOf(h));
                PostMessageW(h, WM_CLOSE, 0, 0);
                Sleep(300);
            }
    auto seen = boxes.Boxes();
    std::string all;
    for (auto& b : seen) all += b.Title + ": " + b.Text() + "; ";
    // The list was last cleared before the empty name was submitted, so that one refusal is
    // allowed here.
    Check(seen.size() <= 1, "no unexpected message boxes", all);
}


}  // namespace

int main(int argc, char** argv) {
    TArgs a;
    // Options are read in pairs; an unknown name is ignored, and so is a last option without a
    // value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--user") a.User = v;
        else if (k == "--password") a.Password = v;
        else if (k == "--out") a.Out = v;
        else if (k == "--shot") a.Shot = v;
        else if (k == "--db") a.Db = v;
    }
    a.Password = PasswordArg(a.Password);
    // Has to come before the first window is created, so that sizes and pixel positions are not
    // scaled.
    SetProcessDPIAware();
    gHost = CreateHostWindow(L"KvtTestHost", L"KVT", 1000, 640, FitChildProc,
                             reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    HMODULE dll = LoadLibraryW(L"Vendrola.dll");
    Check(dll != nullptr, "Vendrola.dll loads");
    if (!dll) return 1;
    // Must exist before CallModule: a message box during start-up would otherwise hold up this
    // thread with nobody to answer it.
    TBoxWatcher boxes;
    CallModule(dll, gHost, 7, "Vendas", a.Db, a.User, a.Password);
    // The module places its window inside the host, so the host's first child is the module.
    gModule = GetWindow(gHost, GW_CHILD);
    Check(gModule != nullptr, "module window opened");
    {
        auto seen = boxes.Boxes();
        Check(seen.empty(), "start-up without a message box",
              seen.empty() ? "" : seen[0].Title + ": " + seen[0].Text());
    }
    if (!gModule) return 1;

    RunWhileDriving([&] { Drive(a, boxes); });
    SendMessageW(gModule, WM_CLOSE, 0, 0);
    // Runs the message loop for a short while, since the window may be destroyed only after
    // WM_CLOSE has returned.
    Pump(300, [] { return !IsWindow(gModule); });
    Check(!IsWindow(gModule), "module window closes");
    std::printf("failures %d\n", CheckFailures());
    // Capped because an exit status cut to 8 bits would turn 256 failures into 0, which reads as
    // success.
    return CheckFailures() > 100 ? 100 : CheckFailures();
}
