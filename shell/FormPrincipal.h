// TFormPrincipal: the module's one main window. A borderless child of the host's window that
// fills it, with the pager of the three pages, the connections, and the start-up sequence that
// connects them and has each page load itself. The pages are frame classes of their own folders
// (costcentres/, ibpt/, fiscal/), owned here and given their tab sheet and DBSuporte.
#pragma once

#include <memory>
#include <vector>

#include "costcentres/CostCentrePage.h"
#include "data/InfoIBDatabase.h"
#include "fiscal/FiscalPage.h"
#include "ibpt/IBPTPage.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "shell/CallProc.h"

namespace vendrola {

class TFormPrincipal : public vcl::TForm {
public:
    // Creates a main window as a child of parentWindow (an HWND; null headless), shows it
    // maximised in its parent and keeps it among the open windows until it closes.
    static TFormPrincipal& Open(void* parentWindow);
    // The open main windows, oldest first.
    static const std::vector<std::unique_ptr<TFormPrincipal>>& OpenWindows();

    TFormPrincipal();
    ~TFormPrincipal() override;

    // Steps 1-10: caption, host database, support database, the pages' load steps, grid
    // titles, first page, shown in front. Raises the error of the step that failed; what the
    // steps before it did stays.
    void Startup(const TStartupArgs& args);

    // Close handler: host database off, ResetLibOpen, the window is freed.
    void FormClose(vcl::TForm& sender, vcl::TCloseAction& action);

    // The pages' load steps, forwarded to the pages.
    void LoadFiscalPage();
    void LoadCostCentrePage();
    void RefreshIBPTList();
    // The cost-centre page's "Inserir" and "Editar", forwarded to it.
    void BtInserirClick(vcl::TControl& sender);
    void BtEditarClick(vcl::TControl& sender);

    // Declared first, destroyed last: the pages below use DBSuporte.
    TInfoIBDatabase AIBKVT;     // the host's main database; connected and disconnected only
    TInfoIBDatabase DBSuporte;  // the support database: every table of the module
    TInfoIBDatabase DB1;        // never connected

    vcl::TPageControl PageControl1;
    vcl::TTabSheet AdvOfficePager11;  // "Centro de Custos"
    vcl::TTabSheet AdvOfficePage1;    // "Tabela IBPT"
    vcl::TTabSheet AdvOfficePage2;    // "Parametrizações Fiscal"

    // Pages (each wired in by its folder): declared last, destroyed first.
    std::unique_ptr<TFiscalPage> FFiscal;
    std::unique_ptr<TCostCentrePage> FCostCentres;
    std::unique_ptr<TIBPTPage> FIBPT;

private:
    void Released();
};

}  // namespace vendrola
