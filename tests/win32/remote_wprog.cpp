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

namespace {

void Put(const std::string& name, const std::string& value) {
    std::string line = name + "=" + value + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Message boxes are printed and answered at once, so that nothing waits for a click.
class PrintingDialogs : public vcl::TDialogBackend {
public:
    int MessageDlg(const std::string& msg, vcl::TMsgDlgType, vcl::TMsgDlgButtons) override {
        Put("box", Hex(msg));
        return vcl::mrOk;
    }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    bool OpenDialog(const vcl::TFileDialogOptions&, std::string&) override { return false; }
    bool SaveDialog(const vcl::TFileDialogOptions&, std::string&) override { return false; }
};

// Watches for the wait window while the main thread is blocked in an exchange.
struct WaitWindowWatch {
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
                        GetWindowRect(h, &rect);
                        exStyle = GetWindowLongW(h, GWL_EXSTYLE);
                        seen = true;
                    }
                    foreground = foreground || GetForegroundWindow() == h;
                    // It may be visible a moment before it is painted: keep looking.
                    if (pixel != RGB(255, 255, 0)) {
                        HDC dc = GetDC(nullptr);
                        pixel = GetPixel(dc, rect.left + 5, rect.top + 20);
                        ReleaseDC(nullptr, dc);
                    }
                }
                Sleep(2);
            }
        });
    }
    void Finish() {
        stop = true;
        thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        Put("error", "usage: remote_wprog DATABASE USER PASSWORD");
        return 2;
    }
    PrintingDialogs dialogs;
    vcl::SetDialogBackend(&dialogs);
    WaitWindowWatch watch;
    int rc = 0;
    try {
        vendrola::TInfoIBDatabase conn;
        conn.DatabaseName = argv[1];
        conn.Params.Add(std::string("user_name=") + argv[2]);
        conn.Params.Add(std::string("password=") + argv[3]);
        conn.InfoMultiTierProps().Compressed = true;  // not a settings-file key
        conn.SetConnected(true);
        Put("remote", vendrola::IsRemote(&conn) ? "1" : "0");
        Put("connected", conn.Connected() ? "1" : "0");

        vendrola::TInfoIBTransaction tra;
        tra.SetDefaultDatabase(&conn);
        vendrola::TInfoIBQuery q;
        q.SetDatabase(&conn);
        q.SetTransaction(&tra);

        watch.Start();
        tra.SetActive(false);
        tra.SetActive(true);
        q.Close();
        q.SQL().SetText("update T set NOME = :NOME, VALOR = :VALOR where ID = :xID");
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

        Put("rows", std::to_string(q.RecordCount()));
        for (q.First(); !q.Eof(); q.Next()) {
            Put("row", q.FieldByName("ID").AsString() + "|" +
                           (q.FieldByName("NOME").IsNull() ? "null" : Hex(q.FieldByName("NOME").AsString())) +
                           "|" + vendrola::FloatToSQL(q.FieldByName("VALOR").AsFloat()));
        }
    } catch (const std::exception& e) {
        if (watch.thread.joinable()) watch.Finish();
        Put("error", Hex(e.what()));
        rc = 1;
    }
    Put("wait_seen", watch.seen ? "1" : "0");
    if (watch.seen) {
        Put("wait_rect", std::to_string(watch.rect.left) + "," + std::to_string(watch.rect.top) + "," +
                             std::to_string(watch.rect.right - watch.rect.left) + "," +
                             std::to_string(watch.rect.bottom - watch.rect.top));
        Put("wait_screen_height", std::to_string(GetSystemMetrics(SM_CYSCREEN)));
        Put("wait_topmost", (watch.exStyle & WS_EX_TOPMOST) ? "1" : "0");
        Put("wait_foreground", watch.foreground ? "1" : "0");
        char px[16];
        snprintf(px, sizeof px, "%06lX", static_cast<unsigned long>(watch.pixel));
        Put("wait_pixel", px);
    }
    Put("wait_left_open", FindWindowW(L"TVendrolaWaitWindow", nullptr) ? "1" : "0");
    vcl::SetDialogBackend(nullptr);
    return rc;
}
