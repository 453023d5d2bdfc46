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

// What one state's import came to.
struct TIBPTImportOutcome {
    // False: the file held no record, and the table was not touched.
    bool Imported = false;
    int Rows = 0;
    // The reader's reports: how many, and the first IBPTRejectedShown messages.
    int RejectedCount = 0;
    std::vector<std::string> Rejected;
    // Line numbers of records imported with damaged text (replacement characters).
    std::vector<int> Damaged;
};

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
    // One state's import, without dialogs: reads the lines (a file's, as the reader holds them)
    // and replaces the rows of uf (raised to upper case) by their records, dated by vigencia (a
    // date in the short date format). All or nothing: on any error, raised to the caller, the
    // state keeps its earlier rows. Shows the progress; no message box.
    TIBPTImportOutcome ImportState(const std::string& uf, const vcl::TStringList& lines,
                                   const std::string& vigencia);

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
    // The information box about the lines the reader rejected or found damaged, when there
    // were any.
    void ReportRejectedLines(const TIBPTImportOutcome& outcome);

    bool FImporting = false;
    std::chrono::steady_clock::time_point FLastProgress{};
    // The reader's reports of the reading under way.
    TIBPTImportOutcome* FOutcome = nullptr;
    // Cleared when the page is destroyed, so that an import whose pending messages closed the
    // window stops without touching the page again.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// How many of the reader's reports the box after an import lists.
constexpr int IBPTRejectedShown = 10;
// How many line numbers of damaged text the box lists.
constexpr int IBPTDamagedShown = 20;

// The UF under which a remote import writes the new rows of uf before it swaps them in: uf in
// lower case, which no import ever writes (states are raised to upper case); "z" and uf's first
// character when uf has no letter.
std::string IBPTPendingUF(const std::string& uf);
// Even rows of the grid; the selected cell.
constexpr vcl::TColor IBPTStripeColor = vcl::cl3DLight;
constexpr vcl::TColor IBPTSelectedColor = vcl::RGBToColor(0, 0, 255);

}  // namespace vendrola
