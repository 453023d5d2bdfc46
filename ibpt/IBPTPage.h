// The IBPT page: the whole table tabela_ibpt in a grid (striped rows, sorted by a title click),
// and the import of a state's IBPT file, which replaces that state's rows. The main window gives
// it the tab sheet to live on and the support connection.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/InfoIBDatabase.h"
#include "data/InfoIBQuery.h"
#include "data/InfoIBTransaction.h"
#include "ibpt/IBPTSearch.h"
#include "ibpt/IBPTVersion.h"
#include "ibpt/IBPTaxTable.h"
#include "platform/db/DataSource.h"
#include "platform/ui/Button.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ProgressBar.h"
#include "platform/zip/ZipReader.h"

namespace vendrola {

// What one state's import came to.
struct TIBPTImportOutcome {
    // False: the file held no record, and the table was not touched.
    bool Imported = false;
    int Rows = 0;
    // The lines the reader left out: how many, and the first IBPTRejectedShown messages.
    int RejectedCount = 0;
    std::vector<std::string> Rejected;
    // The lines written with fields zeroed (a value that did not convert): how many, and the
    // first IBPTRejectedShown messages.
    int ZeroedCount = 0;
    std::vector<std::string> Zeroed;
    // The file's lines after its title line (records, left-out lines and blank lines).
    int Lines = 0;
    // Line numbers of records imported with damaged text (replacement characters).
    std::vector<int> Damaged;
    // The table's period was over and the clerk kept the state's rows.
    bool ExpiredKept = false;
    // The file's version was older than the state's and the clerk kept the state's rows.
    bool OlderKept = false;
    // What looks wrong in what was imported (all-zero rates, far fewer rows than before).
    std::vector<std::string> Warnings;
};

// What became of one state's file of a ZIP.
struct TIBPTStateOutcome {
    std::string Member;  // name inside the ZIP
    std::string UF;
    bool Imported = false;
    int Rows = 0;      // rows written
    int Zeroed = 0;    // of them, written with fields zeroed
    int Rejected = 0;  // lines the reader left out
    int Blank = 0;     // blank lines (Rows + Rejected + Blank: the lines after the title)
    std::string Failure;  // why nothing was written (empty when imported)
    std::vector<std::string> Warnings;  // as TIBPTImportOutcome's
};

// The state a ZIP member's name holds ("TabelaIBPTaxSP26.1.E.csv" gives "SP"); empty when
// the name has no state code after "TabelaIBPTax".
std::string IBPTStateInName(const std::string& memberName);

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
    // A ZIP goes to ImportIBPTZip.
    void ImportIBPTFile(const std::string& fileName);
    // Every state's file of the ZIP, each through ImportState, under one validity date; one
    // box at the end with each state's outcome (also left in ZipOutcomes, ZipSkipped).
    void ImportIBPTZip(const std::string& fileName);
    // Whether the file starts as a ZIP does.
    static bool IsZipFile(const std::string& fileName);
    // The grid filtered by the text of ELocalizar (sort order kept).
    void ApplyLocalizar();
    // After new rows came into Qry_IBPT: Localizar's keys built, its text applied again.
    void PrepareLocalizar();
    // The grid's rows, as filtered and ordered, into a CSV file chosen in a save dialog.
    void BtExportarClick(vcl::TControl& sender);
    // The status list above the grid, one line per state with rows, from the rows loaded and
    // the states' records (read again at every reload and import).
    const std::vector<TIBPTStatusLine>& StatusLines() const { return FStatus; }
    // Whether the states' records can be kept (the table is there, or could be created, and
    // this user may write it). When not, imports go on without them.
    bool VersionRecordAvailable() const { return FVersionsUsable; }
    // The grid shows only the rows of uf (none: every state; an empty text: the rows without
    // a state), under Localizar's text; the status list's current line follows.
    const std::optional<std::string>& UFFilter() const { return FUFFilter; }
    void SetUFFilter(const std::optional<std::string>& uf);
    // The user the host named, written into the records of the imports.
    void SetHostUserName(std::string name) { FHostUserName = std::move(name); }
    // One state's import, without dialogs: reads the lines (a file's, as the reader holds them)
    // and replaces the rows of uf (raised to upper case) by their records, dated by vigencia (a
    // date in the short date format). All or nothing: on any error, raised to the caller, the
    // state keeps its earlier rows. Shows the progress; no message box but the question about
    // a table whose period is over (ExpiredKept when the clerk keeps the old rows).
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
    // The day an import and the status list take as today, to tell an expired table.
    std::function<vcl::TDateTime()> Today = [] { return vcl::Date(); };
    // The moment an import's record gives as its time.
    std::function<vcl::TDateTime()> Now = [] { return vcl::Now(); };
    // The last ZIP import: each state's file, and the entries skipped as not CSV.
    std::vector<TIBPTStateOutcome> ZipOutcomes;
    std::vector<std::string> ZipSkipped;

    TInfoIBDatabase& DBSuporte;

    // Data components. The grid's fields are declared on Qry_IBPT with their titles and formats.
    TInfoIBTransaction Tr_IBPT;
    TInfoIBQuery Qry_IBPT;
    vcl::TDataSource DS_IBPT;
    TInfoIBTransaction Tr_Geral2;
    TInfoIBQuery Qry_Geral2;
    TInfoIBTransaction Tr_Versao;
    TInfoIBQuery Qry_Versao;
    vcl::TClientDataSet CdsVersoes;
    vcl::TDataSource DS_Versoes;
    TIBPTaxTable IBPTaxTable1;
    vcl::TFileDialogOptions OpenDialog1;
    vcl::TFileDialogOptions SaveDialog1;

    // Controls, children of the sheet.
    vcl::TTabSheet& AdvOfficePage1;
    vcl::TPanel AdvPanel1;
    vcl::TButton BtImportar;
    vcl::TLabel LImportar;
    vcl::TProgressBar PbImportar;
    vcl::TDBGrid Grade1;
    vcl::TPanel PnLocalizar;
    vcl::TLabel LLocalizar;
    vcl::TEdit ELocalizar;
    vcl::TButton BtExportar;
    // The status list: one line for every state, then one per state with rows.
    vcl::TDBGrid GradeVersoes;
    // Says when the records are unavailable.
    vcl::TLabel LVersoes;

private:
    // Reads the states' records; with create, makes the table first when it is missing.
    void LoadVersions(bool create);
    // Fills the status list from the rows loaded and the records.
    void ShowStatus();
    void GradeVersoesGetCellParams(vcl::TDBGrid& sender, vcl::TField* field, vcl::TFont& font,
                                   vcl::TColor& background, bool highlight, int recNo);
    // The file's version is older than the state's: the clerk confirms (once per pair of
    // versions in one run).
    bool ConfirmOlderVersion(const std::string& uf, const TIBPTVersao& current);
    std::map<std::string, bool> FOlderAnswers;
    std::map<std::string, TIBPTVersao> FVersions;
    bool FVersionsUsable = false;
    std::vector<TIBPTStatusLine> FStatus;
    // The state of each line of the status list (the first, every state: none).
    std::vector<std::optional<std::string>> FStatusUF;
    bool FFillingStatus = false;
    std::optional<std::string> FUFFilter;
    std::string FHostUserName;
    // Deletion and insertions of one import; raises on the first failure.
    // recordSQL (IBPTVersionRecordSQL, may be empty) is written with the rows.
    void WriteRows(const std::string& uf, vcl::TDateTime data, const std::string& recordSQL,
                   const std::shared_ptr<bool>& alive);
    // Label, bar and pending messages for record i (0-based) of n, at most every
    // ProgressInterval unless forced.
    void ShowProgress(int i, int n, bool force, const std::shared_ptr<bool>& alive);
    // The information box about the lines the reader rejected or found damaged, when there
    // were any.
    void ReportRejectedLines(const TIBPTImportOutcome& outcome);
    // The table just read has ended before today: the clerk confirms, unless the state's
    // answer is in FExpiredAnswers (a ZIP asks about all its states at once, before the first).
    bool ConfirmExpired(const std::string& uf);
    // A table ending on fim is over by Today.
    bool Expired(vcl::TDateTime fim) const;
    std::map<std::string, bool> FExpiredAnswers;
    // Shown in the progress label before each row's description ("SP (2 de 3), linha 10 de
    // 11391 "); empty for a single file, whose label reads "Importando : ...".
    std::string FProgressPrefix;
    // A ZIP's states are under way (each has its prefix): remotely a state's pending rows are
    // left to its swap to remove, rather than deleted before its rows go (one scan of the table
    // less per state).
    bool InZip() const { return !FProgressPrefix.empty(); }
    TIBPTSearch FSearch;

    bool FImporting = false;
    // The server refused the blocks: the rows go one per request (the label says so).
    bool FRowByRow = false;
    std::chrono::steady_clock::time_point FLastProgress{};
    // The reader's reports of the reading under way.
    TIBPTImportOutcome* FOutcome = nullptr;
    // Cleared when the page is destroyed, so that an import whose pending messages closed the
    // window stops without touching the page again.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The words that tell the question about an older version from the one about an expired table.
inline constexpr char IBPTOlderVersionText[] = ", mais antiga.";
// Title of the page's input boxes.
inline constexpr char IBPTInputTitle[] = "Importação de Tabele IBPT";
// What a ZIP of IBPT tables may hold: a state's table is a few MB (1.9 MB in 2024), the whole
// country's about 51 MB. One member at a time is held inflated, so one state's import stays well
// inside a 32-bit host's memory.
inline const vcl::TZipLimits IBPTZipLimits{32ull << 20, 256ull << 20, 1000, 256ull << 20};
// How many of the reader's reports the box after an import lists.
constexpr int IBPTRejectedShown = 10;
// How many line numbers of damaged text the box lists.
constexpr int IBPTDamagedShown = 20;

// The UF under which an import marks the rows it has not yet swapped in (remotely its new rows;
// directly the one row that makes two imports of the state at once collide): the state's IBGE
// code ("35" for SP), "0" and a digit for any other answer. Digits compare equal to no state's
// letters under any collation or character set, so no reader of a state sees them; the page's
// grid leaves them out.
std::string IBPTPendingUF(const std::string& uf);
// Whether uf is one of the pending UFs (blanks at the ends aside): a state answer that is one is
// refused before anything is written.
bool IsPendingUF(const std::string& uf);
// The grid's statement: every row of tabela_ibpt but those under a pending UF.
std::string IBPTSelectSQL();
// The remote swap, one statement: uf's rows replaced by the rows pending under pending with
// this import's mark (a date text, as is data), which take uf and data; raises (a conversion
// error naming another import of uf) unless all rows of the import are there. recordSQL (the
// state's record, when not empty) is written in the same block, after that check.
std::string IBPTSwapSQL(const std::string& uf, const std::string& pending,
                        const std::string& mark, const std::string& data, int rows,
                        const std::string& recordSQL = "");
// What the clerk reads when another import of uf ran at the same time and this one did not land.
std::string IBPTConcurrentImportMessage(const std::string& uf);
// Even rows of the grid; the selected cell.
constexpr vcl::TColor IBPTStripeColor = vcl::cl3DLight;
constexpr vcl::TColor IBPTSelectedColor = vcl::RGBToColor(0, 0, 255);
// The status list: a state whose table has expired; one that expires within
// IBPTExpiringDays (the page's warning colour).
constexpr vcl::TColor IBPTExpiredColor = vcl::RGBToColor(220, 0, 0);
constexpr vcl::TColor IBPTWarningColor = vcl::RGBToColor(255, 192, 0);
// Lines of the status list shown without scrolling.
constexpr int IBPTStatusVisibleLines = 5;

}  // namespace vendrola
