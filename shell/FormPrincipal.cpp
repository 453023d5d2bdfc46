#include "shell/FormPrincipal.h"

#include <algorithm>

#include "data/Settings.h"
#include "platform/ui/Application.h"
#include "shell/FormatGridTitles.h"
#include "shell/ModuleState.h"
#include "shell/NotifyHost.h"

namespace vendrola {

namespace {

// The open main windows. Unloading the library cleans nothing of them up: a window still open
// then belongs to a host that is going away, and its connections would be detached from inside
// the system's unload, after the database client may already be gone.
struct TOpenWindows {
    std::vector<std::unique_ptr<TFormPrincipal>> List;
    ~TOpenWindows() {
        for (auto& w : List) (void)w.release();
    }
};

std::vector<std::unique_ptr<TFormPrincipal>>& Windows() {
    static TOpenWindows windows;
    return windows.List;
}

// Settings stored with the window for a connection; start-up replaces the credentials, and no
// stored credential is ever sent (the stored lines carry no value).
void StoredSettings(TInfoIBDatabase& db, bool alwaysConnected, bool showWait) {
    db.LoginPrompt = false;
    db.SQLDialect = 3;
    db.UseRegProps = true;
    db.AlwaysConnected = alwaysConnected;
    TInfoMultiTierProps& p = db.InfoMultiTierProps();
    p.WebServer = "ikvtwebserver.dll";
    p.AltWebServer = "kvtwebserver.exe";
    p.Compressed = false;
    p.UseProxy = false;
    p.ShowWait = showWait;
    db.Params.Clear();
    db.Params.Add("user_name=");
    db.Params.Add("password=");
}

void Credentials(TInfoIBDatabase& db, const TStartupArgs& a) {
    db.Params.Clear();
    db.Params.Add("user_name=" + a.UserName);
    db.Params.Add("password=" + a.Password);
}

}  // namespace

const std::vector<std::unique_ptr<TFormPrincipal>>& TFormPrincipal::OpenWindows() {
    return Windows();
}

TFormPrincipal& TFormPrincipal::Open(void* parentWindow) {
    auto form = std::make_unique<TFormPrincipal>();
    TFormPrincipal& f = *form;
    Windows().push_back(std::move(form));
    f.SetParentWindow(parentWindow);
    f.Show();
    f.FitToParentWindow();
    return f;
}

TFormPrincipal::TFormPrincipal() {
    SetName("FormPrincipal");
    SetBorderStyle(vcl::bsNone);
    SetWindowState(vcl::wsMaximized);
    SetCaption("Formulário Padrão");
    SetColor(vcl::clWindow);
    vcl::TFont font;
    font.Name = "Arial";
    font.Size = 8;
    font.Charset = 0;  // ANSI
    SetFont(font);
    OnClose = [this](vcl::TForm& sender, vcl::TCloseAction& action) { FormClose(sender, action); };
    OnRelease = [this](vcl::TForm&) { Released(); };

    StoredSettings(AIBKVT, false, false);
    StoredSettings(DBSuporte, true, true);
    StoredSettings(DB1, false, false);
    // Design-time values, overwritten at start-up and at each connect.
    DBSuporte.DatabaseName = std::string(VENDROLA_SUPPORT_SERVER) + ":D:\\KVT\\Dados\\KVTSUPORTE.FDB";
    DBSuporte.InfoMultiTierProps().URL = "http://" VENDROLA_SUPPORT_SERVER "/kvt";
    DB1.DatabaseName = DBSuporte.DatabaseName;

    PageControl1.SetName("PageControl1");
    PageControl1.SetParent(this);
    PageControl1.SetAlign(vcl::alClient);
    struct {
        vcl::TTabSheet& Sheet;
        const char* Name;
        const char* Caption;
    } pages[] = {{AdvOfficePager11, "AdvOfficePager11", "Centro de Custos"},
                 {AdvOfficePage1, "AdvOfficePage1", "Tabela IBPT"},
                 {AdvOfficePage2, "AdvOfficePage2", "Parametrizações Fiscal"}};
    for (auto& p : pages) {
        p.Sheet.SetName(p.Name);
        p.Sheet.SetCaption(p.Caption);
        p.Sheet.SetPageControl(&PageControl1);
    }
    PageControl1.SetActivePage(&AdvOfficePage1);

    // Pages: created here, each on its sheet with DBSuporte.
    FFiscal = std::make_unique<TFiscalPage>(AdvOfficePage2, DBSuporte);
    FCostCentres = std::make_unique<TCostCentrePage>(AdvOfficePager11, DBSuporte);
    FIBPT = std::make_unique<TIBPTPage>(AdvOfficePage1, DBSuporte);
}

TFormPrincipal::~TFormPrincipal() {
    if (MainWindowHandle && MainWindowHandle == Handle()) MainWindowHandle = nullptr;
}

void TFormPrincipal::Startup(const TStartupArgs& a) {
    // 1. Caption.
    SetCaption(a.Caption);

    // 2. Host database.
    AIBKVT.SetConnected(false);
    AIBKVT.DatabaseName = a.DatabaseName;
    Credentials(AIBKVT, a);
    AIBKVT.SetConnected(true);

    // 3. Support database.
    DBSuporte.SetConnected(false);
    DBSuporte.DatabaseName = GetSupportDatabasePath();
    Credentials(DBSuporte, a);
    DBSuporte.SetConnected(true);

    // 4. Fiscal page: filter lists and the whole list.
    LoadFiscalPage();
    // 5. The user the fiscal editor writes into every row it saves (and the IBPT import into
    //    each state's record).
    HostUserName = a.UserName;
    FFiscal->SetHostUserName(a.UserName);
    FIBPT->SetHostUserName(a.UserName);
    // 6. Cost-centre tree, collapsed.
    LoadCostCentrePage();
    // 7. IBPT grid.
    RefreshIBPTList();
    // 8. Title look of the IBPT grid Grade1, then of the fiscal grid Grade (wired in with
    //    their pages).
    FormatGridTitles(FIBPT->Grade1);
    FormatGridTitles(FFiscal->Grade);

    // 9. First page, whatever was active before.
    PageControl1.SetActivePage(&AdvOfficePager11);
    // 10. Shown, in front.
    Show();
    BringToFront();
}

// The pages' load steps; each page wires its own call in here.
void TFormPrincipal::LoadFiscalPage() { FFiscal->LoadFiscalPage(); }
void TFormPrincipal::LoadCostCentrePage() { FCostCentres->LoadCostCentrePage(); }
void TFormPrincipal::BtInserirClick(vcl::TControl& s) { FCostCentres->BtInserirClick(s); }
void TFormPrincipal::BtEditarClick(vcl::TControl& s) { FCostCentres->BtEditarClick(s); }
void TFormPrincipal::RefreshIBPTList() { FIBPT->RefreshIBPTList(); }

void TFormPrincipal::FormClose(vcl::TForm&, vcl::TCloseAction& action) {
    try {
        AIBKVT.SetConnected(false);
    } catch (...) {
        // The window closes anyway; a detach that failed is reported, and the host is still
        // told that the module has closed.
        vcl::Application().HandleException();
    }
    NotifyHost("ResetLibOpen");
    action = vcl::caFree;
}

void TFormPrincipal::Released() {
    // Destroyed from the message loop, once the close event that asked for it has ended.
    TFormPrincipal* self = this;
    vcl::Application().QueueCall([self] {
        auto& w = Windows();
        auto it = std::find_if(w.begin(), w.end(), [self](auto& p) { return p.get() == self; });
        if (it != w.end()) w.erase(it);
    });
}

}  // namespace vendrola
