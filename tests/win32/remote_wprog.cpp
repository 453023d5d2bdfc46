// Remote mode on Windows, driven by tests/data_remote (RemoteWineTest): the module's connection,
// transaction and query in remote mode from C:\KVT\Bin\KVT.ini, an UPDATE and a compressed SELECT
// through WinHTTP, with the wait window up. Prints one "name=value" line per result.
//   remote_wprog.exe DATABASE USER PASSWORD
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "data/RemoteSQL.h"
#include "platform/ui/Dialogs.h"
#include "tests/win32/support/WinTestUtil.h"

using wtest::HexBytes;
using wtest::PutLine;

namespace {

// Message boxes are printed and answered at once, so that nothing waits for a click.
class PrintingDialogs : public vcl::TDialogBackend {
public:
    // Hex keeps the text on one output line whatever bytes or line breaks it holds. The answer is
    // mrOk whichever buttons were asked for.
    int MessageDlg(const std::string& msg, vcl::TMsgDlgType, vcl::TMsgDlgButtons) override {
        PutLine("box", HexBytes(msg));
        return vcl::mrOk;
    }
    // These three answer false, as if the user had cancelled, and leave their output arguments
    // untouched.
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    bool OpenDialog(const vcl::TFileDialogOptions&, std::string&) override { return false; }
    bool SaveDialog(vcl::TFileDialogOptions&, std::string&) override { return false; }
};

// Watches for the wait window while the main thread is blocked in an exchange.
struct WaitWindowWatch {
    // Only the two flags are atomic. The plain fields below are written by the watcher thread
    // alone and may be read elsewhere only after Finish has joined it.
    std::atomic<bool> stop{false};
    std::atomic<bool> seen{false};
    RECT rect{};
    LONG exStyle = 0;
    bool foreground = false;
    COLORREF pixel = CLR_INVALID;
    std::thread thread;

    void Start() {
        thread = std::thread([this] {
            while (!stop) {
                HWND h = FindWindowW(L"TVendrolaWaitWindow", nullptr);
                if (h && IsWindowVisible(h)) {
                    if (!seen) {
                        // Position and style are taken once, at the first sighting; foreground and
                        // pixel go on being updated in later rounds.
                        GetWindowRect(h, &rect);
                        exStyle = GetWindowLongW(h, GWL_EXSTYLE);
                        seen = true;
                    }
                    // Sticky: being in front during a single poll is enough.
                    foreground = foreground || GetForegroundWindow() == h;
                    // It may be visible a moment before it is painted: keep looking.
                    if (pixel != RGB(255, 255, 0)) {
                        HDC dc = GetDC(nullptr);
                        // The device context is the whole screen's, so the point is in screen
                        // coordinates, 5 right of and 20 below the window's corner.
                        pixel = GetPixel(dc, rect.left + 5, rect.top + 20);
                        ReleaseDC(nullptr, dc);
                    }
                }
                Sleep(2);
            }
        });
    }
    // Call once after each Start: joining a thread that is not running throws.
    void Finish() {
        stop = true;
        thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        PutLine("error", "usage: remote_wprog DATABASE USER PASSWORD");
        return 2;
    }
    PrintingDialogs dialogs;
    vcl::SetDialogBackend(&dialogs);
    // Declared outside the try block so that the results can still be printed after a failure.
    WaitWindowWatch watch;
    int rc = 0;
    try {
        vendrola::TInfoIBDatabase conn;
        conn.DatabaseName = argv[1];
        conn.Params.Add(std::string("user_name=") + argv[2]);
        conn.Params.Add(std::string("password=") + argv[3]);
        conn.SetConnected(true);
        PutLine("remote", vendrola::IsRemote(&conn) ? "1" : "0");
        PutLine("connected", conn.Connected() ? "1" : "0");

        vendrola::TInfoIBTransaction tra;
        tra.SetDefaultDatabase(&conn);
        vendrola::TInfoIBQuery q;
        q.SetDatabase(&conn);
        q.SetTransaction(&tra);

        // Started only after connecting, so a wait window shown during the connect is not counted.
        watch.Start();
        tra.SetActive(false);
        tra.SetActive(true);
        q.Close();
        q.SQL().SetText("update T set NOME = :NOME, VALOR = :VALOR where ID = :xID");
        // The apostrophe and the accented letters put both quoting and encoding to the test.
        q.ParamByName("NOME").SetAsString("Ação 'wine'");
        q.ParamByName("VALOR").SetAsFloat(2.5);
        q.ParamByName("xID").SetAsInteger(2);
        q.ExecQuery();
        tra.Commit();

        tra.SetActive(false);
        tra.SetActive(true);
        q.Close();
        q.SQL().SetText("select ID, NOME, VALOR from T order by ID");
        q.OpenQuery();
        watch.Finish();

        PutLine("rows", std::to_string(q.RecordCount()));
        for (q.First(); !q.Eof(); q.Next()) {
            // Each row is ID|NOME in hex|VALOR, with the word null setting a NULL name apart from
            // an empty one.
            PutLine("row", q.FieldByName("ID").AsString() + "|" +
                           (q.FieldByName("NOME").IsNull() ? "null" : HexBytes(q.FieldByName("NOME").AsString())) +
                           "|" + vendrola::FloatToSQL(q.FieldByName("VALOR").AsFloat()));
        }
    } catch (const std::exception& e) {
        // The thread is joinable only if the failure came between Start and Finish. Left unjoined,
        // its destructor would end the program.
        if (watch.thread.joinable()) watch.Finish();
        PutLine("error", HexBytes(e.what()));
        rc = 1;
    }
    PutLine("wait_seen", watch.seen ? "1" : "0");
    if (watch.seen) {
        // Left, top, width, height: edges 10,20,110,70 print as 10,20,100,50.
        PutLine("wait_rect", std::to_string(watch.rect.left) + "," + std::to_string(watch.rect.top) + "," +
                             std::to_string(watch.rect.right - watch.rect.left) + "," +
                             std::to_string(watch.rect.bottom - watch.rect.top));
        PutLine("wait_screen_height", std::to_string(GetSystemMetrics(SM_CYSCREEN)));
        PutLine("wait_topmost", (watch.exStyle & WS_EX_TOPMOST) ? "1" : "0");
        PutLine("wait_foreground", watch.foreground ? "1" : "0");
        char px[16];
        // A COLORREF holds blue in its high byte, so the yellow RGB(255, 255, 0) prints as 00FFFF;
        // CLR_INVALID prints as FFFFFFFF.
        snprintf(px, sizeof px, "%06lX", static_cast<unsigned long>(watch.pixel));
        PutLine("wait_pixel", px);
    }
    // Visibility is not checked here, so a window merely hidden also counts as left open.
    PutLine("wait_left_open", FindWindowW(L"TVendrolaWaitWindow", nullptr) ? "1" : "0");
    // The backend is a local object, so it is unregistered before it goes out of scope.
    vcl::SetDialogBackend(nullptr);
    return rc;
}
