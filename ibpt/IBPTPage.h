// The IBPT page: the whole table tabela_ibpt in a grid (striped rows, sorted by a title click),
// and the import of a state's IBPT file, which replaces that state's rows. The main window gives
// it the tab sheet to live on and the support connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "ibpt/IBPTaxTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Button.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ProgressBar.h"

namespace vendrola {

class TIBPTPage {
public:
    // sheet and dbSuporte are not owned and must outlive the page.
    TIBPTPage(vcl::TTabSheet& sheet, TInfoIBDatabase& dbSuporte);
    ~TIBPTPage();
    TIBPTPage(const TIBPTPage&) = delete;
    TIBPTPage& operator=(const TIBPTPage&) = delete;

    // Reloads the grid from the whole table (start-up step and after every import attempt).
    void RefreshIBPTList();
    // Asks for the state and the validity date, reads the file and replaces the state's rows.
    void ImportIBPTFile(const std::string& fileName);

    // Handlers.
    void BtImportarClick(vcl::TControl& sender);
    void Grade1GetCellParams(vcl::TDBGrid& sender, vcl::TField* field, vcl::TFont& font,
                             vcl::TColor& background, bool highlight, int recNo);
    void Grade1TitleBtnClick(vcl::TDBGrid& sender, int col, vcl::TField* field);

    // An import is writing rows (and letting pending messages run between them).
    bool Importing() const { return FImporting; }
    // Least time between two screen updates of the progress; the last state is always shown.
    std::chrono::milliseconds ProgressInterval{50};

    TInfoIBDatabase& DBSuporte;

    // Data components. The grid's fields are declared on Qry_IBPT with their titles and formats.
    TInfoIBTransaction Tr_IBPT;
    TInfoIBQuery Qry_IBPT;
    vcl::TDataSource DS_IBPT;
    TInfoIBTransaction Tr_Geral2;
    TInfoIBQuery Qry_Geral2;
    TIBPTaxTable IBPTaxTable1;
    vcl::TFileDialogOptions OpenDialog1;

    // Controls, children of the sheet.
    vcl::TTabSheet& AdvOfficePage1;
    vcl::TPanel AdvPanel1;
    vcl::TButton BtImportar;
    vcl::TLabel LImportar;
    vcl::TProgressBar PbImportar;
    vcl::TDBGrid Grade1;

private:
    // Deletion and insertions of one import; raises on the first failure.
    void WriteRows(const std::string& uf, vcl::TDateTime data,
                   const std::shared_ptr<bool>& alive);
    // Label, bar and pending messages for record i (0-based) of n, at most every
    // ProgressInterval unless forced.
    void ShowProgress(int i, int n, bool force, const std::shared_ptr<bool>& alive);
    // The information box about the lines the reader rejected, when there were any.
    void ReportRejectedLines();

    bool FImporting = false;
    std::chrono::steady_clock::time_point FLastProgress{};
    // The reader's reports of the last reading: how many, and the first few messages.
    int FRejectedCount = 0;
    std::vector<std::string> FRejected;
    // Cleared when the page is destroyed, so that an import whose pending messages closed the
    // window stops without touching the page again.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// How many of the reader's reports the box after an import lists.
constexpr int IBPTRejectedShown = 10;
// Even rows of the grid; the selected cell.
constexpr vcl::TColor IBPTStripeColor = vcl::cl3DLight;
constexpr vcl::TColor IBPTSelectedColor = vcl::RGBToColor(0, 0, 255);

}  // namespace vendrola
