#include "ibpt/IBPTPage.h"

#include <algorithm>
#include <fstream>

#include "data/InsertBatch.h"
#include "ibpt/SortByColumn.h"
#include "platform/ui/Application.h"
#include "platform/ui/GridExport.h"
#include "platform/zip/ZipReader.h"

namespace vendrola {

namespace {

const char* const kSelectAll = "select * from tabela_ibpt";
const char* const kDelete = "delete from tabela_ibpt where UF =:xUF";
const char* const kInsert =
    "insert into tabela_ibpt(ncm, ex, tabela, aliqnac, aliqimp, data, descricao, aliqestadual, "
    "aliqmunicipal, uf) values(:xncm, :xex, :xtabela, :xaliqnac, :xaliqimp, :xdata, "
    ":xdescricao, :xaliqestadual, :xaliqmunicipal, :xuf)";
const char* const kInputTitle = IBPTInputTitle;
const char* const kRateFormat = "#,###,###,##0.00";

const int kPanelHeight = 32;
const int kButtonWidth = 78, kButtonHeight = 27;
const int kMargin = 4, kGap = 8;
const int kBarWidth = 160, kBarHeight = 17;
const int kFindHeight = 30, kFindEditWidth = 260, kFindEditHeight = 21;

struct TFieldDecl {
    const char* Name;
    vcl::TFieldType Type;
    int Size;
    const char* Label;
    const char* Format;
    const char* Widest;  // the widest value a column usually shows
};

// The grid's fields in display order. The text widths are those of the table, which takes real
// files (service codes of 9 characters, descriptions of up to 452).
const TFieldDecl kFields[] = {
    {"NCM", vcl::ftString, 10, "NCM", "", "0000000000"},
    {"DESCRICAO", vcl::ftString, 500, "Descrição", "", ""},
    {"EX", vcl::ftInteger, 0, "Ex", "", "000"},
    {"TABELA", vcl::ftInteger, 0, "Tabela", "", "000"},
    {"ALIQNAC", vcl::ftFloat, 0, "Alíquota Fed. Nac.", kRateFormat, "000,00"},
    {"ALIQIMP", vcl::ftFloat, 0, "Alíquota  Fed. Imp.", kRateFormat, "000,00"},
    {"ALIQESTADUAL", vcl::ftFloat, 0, "Alíquota Estadual", kRateFormat, "000,00"},
    {"ALIQMUNICIPAL", vcl::ftFloat, 0, "Alíquota Municipal", kRateFormat, "000,00"},
    {"UF", vcl::ftString, 2, "UF", "", "WW"},
    {"DATA", vcl::ftDate, 0, "Data", "", "00/00/0000"},
};

// In remote mode an error page of the server is shown by the data layer, which then returns;
// the operation must still end there, as it does on the error of direct mode.
void EndOnServerError(const TInfoIBQuery& q) {
    if (q.ExchangeFailed()) throw vcl::EAbort("");
}

// The new rows (under pending) take the place of uf's in one statement, so one transaction on
// the server. Every row must be there: a second import of the same state running at once would
// have removed some, and then nothing changes (Firebird's conversion error carries the reason).
std::string SwapSQL(const std::string& uf, const std::string& pending, int rows) {
    const std::string u = vcl::QuotedStr(uf), p = vcl::QuotedStr(pending);
    return "execute block as declare n integer; begin "
           "delete from tabela_ibpt where UF = " + u + "; "
           "update tabela_ibpt set UF = " + u + " where UF = " + p + "; "
           "n = row_count; "
           "if (n <> " + std::to_string(rows) + ") then "
           "n = cast('Importação interrompida: outra importação da mesma UF está em andamento' "
           "as integer); end";
}

bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

}  // namespace

TIBPTPage::TIBPTPage(vcl::TTabSheet& sheet, TInfoIBDatabase& dbSuporte)
    : DBSuporte(dbSuporte),
      AdvOfficePage1(sheet),
      AdvPanel1(&sheet),
      BtImportar(&AdvPanel1),
      LImportar(&AdvPanel1),
      PbImportar(&AdvPanel1),
      Grade1(&sheet),
      PnLocalizar(&sheet),
      LLocalizar(&PnLocalizar),
      ELocalizar(&PnLocalizar),
      BtExportar(&AdvPanel1) {
    // --- data components ---------------------------------------------------------------------
    Tr_IBPT.SetDefaultDatabase(&DBSuporte);
    Tr_Geral2.SetDefaultDatabase(&DBSuporte);
    Qry_IBPT.Name = "Qry_IBPT";
    Qry_IBPT.SetDatabase(&DBSuporte);
    Qry_IBPT.SetTransaction(&Tr_IBPT);
    Qry_IBPT.SetReadOnly(true);
    for (const TFieldDecl& f : kFields) Qry_IBPT.AddField(f.Name, f.Type, f.Size, f.Label, f.Format);
    // Until start-up reads the table, the grid shows an empty dataset with these fields.
    Qry_IBPT.CreateDataSet();
    DS_IBPT.Name = "DS_IBPT";
    DS_IBPT.SetDataSet(&Qry_IBPT);
    Qry_Geral2.Name = "Qry_Geral2";
    Qry_Geral2.SetDatabase(&DBSuporte);
    Qry_Geral2.SetTransaction(&Tr_Geral2);
    Qry_Geral2.SetReadOnly(true);

    // ZIPs too: IBPT sends every state's table in one.
    OpenDialog1.Filter =
        "Tabela IBPT|*.csv;*.zip|Tabela IBPT (CSV)|*.csv|Tabelas IBPT (ZIP)|*.zip|"
        "Todos os Arquivos|*.*";
    SaveDialog1.Filter = "Planilha CSV|*.csv|Todos os Arquivos|*.*";
    SaveDialog1.DefaultExt = "csv";
    SaveDialog1.FileName = "TabelaIBPT.csv";
    IBPTaxTable1.SetProxyPort("8080");
    // The lines the reader rejects are listed after the import.
    IBPTaxTable1.OnErroImportacao = [this](const std::string&, const std::string& erro) {
        if (!FOutcome) return;
        if (FOutcome->RejectedCount++ < IBPTRejectedShown) FOutcome->Rejected.push_back(erro);
    };

    sheet.SetName("AdvOfficePage1");
    sheet.SetCaption("Tabela IBPT");

    // --- bottom panel ------------------------------------------------------------------------
    AdvPanel1.SetName("AdvPanel1");
    AdvPanel1.SetStyle(vcl::psOffice2007Luna);
    AdvPanel1.SetBevelOuter(vcl::bvNone);
    AdvPanel1.SetCaption("");
    AdvPanel1.SetBounds(0, sheet.ClientHeight() - kPanelHeight, sheet.ClientWidth(), kPanelHeight);
    AdvPanel1.SetAlign(vcl::alBottom);

    BtImportar.SetName("BtImportar");
    BtImportar.SetCaption("Importar");
    BtImportar.SetLook(vcl::blOffice);
    BtImportar.SetGlyph(vcl::bgImport);
    BtImportar.SetBounds(kMargin, (kPanelHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
    BtImportar.OnClick = [this](vcl::TControl& s) { BtImportarClick(s); };

    BtExportar.SetName("BtExportar");
    BtExportar.SetCaption("Exportar");
    BtExportar.SetLook(vcl::blOffice);
    BtExportar.SetGlyph(vcl::bgExport);
    BtExportar.SetBounds(kMargin + kButtonWidth + kGap, (kPanelHeight - kButtonHeight) / 2,
                         kButtonWidth, kButtonHeight);
    BtExportar.OnClick = [this](vcl::TControl& s) { BtExportarClick(s); };

    // The bar sits between the buttons and the label, so that a long description runs on to
    // the right as far as the window goes.
    const int barLeft = kMargin + 2 * (kButtonWidth + kGap);
    PbImportar.SetName("PbImportar");
    PbImportar.SetBounds(barLeft, (kPanelHeight - kBarHeight) / 2, kBarWidth, kBarHeight);
    // Shown from the first import on.
    PbImportar.SetVisible(false);

    LImportar.SetName("LImportar");
    vcl::TFont lf = LImportar.Font();
    lf.Style = vcl::fsBold;
    lf.Color = vcl::RGBToColor(8, 55, 114);
    LImportar.SetFont(lf);
    LImportar.SetTransparent(true);
    LImportar.SetLeft(barLeft + kBarWidth + kGap);
    LImportar.SetTop((kPanelHeight - vcl::TextHeight(lf)) / 2);
    LImportar.SetCaption("");

    // --- Localizar, above the grid ------------------------------------------------------------
    PnLocalizar.SetName("PnLocalizar");
    PnLocalizar.SetStyle(vcl::psOffice2007Luna);
    PnLocalizar.SetBevelOuter(vcl::bvNone);
    PnLocalizar.SetCaption("");
    PnLocalizar.SetBounds(0, 0, sheet.ClientWidth(), kFindHeight);
    PnLocalizar.SetAlign(vcl::alTop);
    LLocalizar.SetName("LLocalizar");
    LLocalizar.SetFont(lf);
    LLocalizar.SetTransparent(true);
    LLocalizar.SetCaption("Localizar:");
    LLocalizar.SetLeft(kMargin + 2);
    LLocalizar.SetTop((kFindHeight - vcl::TextHeight(lf)) / 2);
    ELocalizar.SetName("ELocalizar");
    ELocalizar.SetBounds(kMargin + 2 + vcl::TextWidth(lf, "Localizar:") + kGap,
                         (kFindHeight - kFindEditHeight) / 2, kFindEditWidth, kFindEditHeight);
    ELocalizar.OnChange = [this](vcl::TControl&) { ApplyLocalizar(); };
    // Esc empties the search, and with it the filter.
    ELocalizar.OnKeyDown = [this](vcl::TControl&, int& key, vcl::TShiftState) {
        if (key != vcl::vkEscape) return;
        key = 0;
        ELocalizar.SetText("");
    };

    // --- grid --------------------------------------------------------------------------------
    Grade1.SetName("Grade1");
    Grade1.SetAlign(vcl::alClient);
    Grade1.SetOptions(vcl::dgEditing | vcl::dgTitles | vcl::dgColumnResize | vcl::dgColLines |
                      vcl::dgRowLines | vcl::dgAlwaysShowSelection | vcl::dgConfirmDelete |
                      vcl::dgCancelOnExit);
    Grade1.SetTabStop(false);
    Grade1.TitleButtons = true;
    vcl::TFont tf = Grade1.TitleFont();
    tf.Name = "Arial";
    tf.Size = 8;
    Grade1.SetTitleFont(tf);
    Grade1.SetDataSource(&DS_IBPT);
    for (const TFieldDecl& f : kFields) Grade1.Columns().Add(f.Name);
    // Each column as wide as its title in the look start-up gives it (bold) or its usual
    // values, so that no title is cut and the ten fit a normal window; the description has a
    // width of its own.
    vcl::TFont bold = tf;
    bold.Style = vcl::fsBold;
    for (int c = 0; c < Grade1.Columns().Count(); ++c) {
        vcl::TColumn& col = Grade1.Columns()[c];
        col.SetWidth(std::max(vcl::TextWidth(bold, col.Title().Caption()),
                              vcl::TextWidth(Grade1.Font(), kFields[c].Widest)) +
                     12);
    }
    Grade1.Columns()[1].SetWidth(239);
    Grade1.OnGetCellParams = [this](vcl::TDBGrid& g, vcl::TField* f, vcl::TFont& font,
                                    vcl::TColor& bg, bool hl, int recNo) {
        Grade1GetCellParams(g, f, font, bg, hl, recNo);
    };
    Grade1.OnTitleBtnClick = [this](vcl::TDBGrid& g, int col, vcl::TField* f) {
        Grade1TitleBtnClick(g, col, f);
    };
}

TIBPTPage::~TIBPTPage() {
    *FAlive = false;
    // The grid lets go of the source before the datasets go.
    Grade1.SetDataSource(nullptr);
}

// --- the grid ----------------------------------------------------------------------------------

void TIBPTPage::RefreshIBPTList() {
    Tr_IBPT.SetActive(false);
    Tr_IBPT.SetActive(true);
    Qry_IBPT.Close();
    Qry_IBPT.SQL().Clear();
    Qry_IBPT.SQL().Add(kSelectAll);
    try {
        Qry_IBPT.OpenQuery();
    } catch (const vcl::Exception&) {
        // After the server's error box the empty answer also fails to open; one report is enough.
        EndOnServerError(Qry_IBPT);
        throw;
    }
    EndOnServerError(Qry_IBPT);
    PrepareLocalizar();
}

void TIBPTPage::PrepareLocalizar() {
    // New rows: the search's keys are built again, and its text applies to them.
    FSearch.Reset();
    if (Qry_IBPT.Active() && Qry_IBPT.HasData())
        FSearch.Prepare(Qry_IBPT, "NCM", "DESCRICAO");
    if (Qry_IBPT.HasRowFilter() || !vcl::Trim(ELocalizar.Text()).empty()) ApplyLocalizar();
}

void TIBPTPage::ApplyLocalizar() {
    if (FImporting) return;
    const std::string text = ELocalizar.Text();
    if (vcl::Trim(text).empty()) {
        if (Qry_IBPT.HasRowFilter()) Qry_IBPT.SetRowFilter(nullptr);
        return;
    }
    if (!Qry_IBPT.Active() || !Qry_IBPT.HasData()) return;
    auto match = std::make_shared<std::vector<char>>(
        FSearch.Find(Qry_IBPT, "NCM", "DESCRICAO", text));
    Qry_IBPT.SetRowFilter([match](size_t row) { return row < match->size() && (*match)[row]; });
}

void TIBPTPage::BtExportarClick(vcl::TControl&) {
    if (FImporting) return;
    vcl::ExportGridAsCsv(Grade1, SaveDialog1);
}


void TIBPTPage::Grade1GetCellParams(vcl::TDBGrid&, vcl::TField*, vcl::TFont& font,
                                    vcl::TColor& background, bool highlight, int recNo) {
    background = recNo % 2 == 1 ? vcl::clWindow : IBPTStripeColor;
    if (highlight) {
        background = IBPTSelectedColor;
        font.Color = vcl::clWhite;
    }
}

void TIBPTPage::Grade1TitleBtnClick(vcl::TDBGrid& sender, int col, vcl::TField* field) {
    // A click that waited in the queue of an import's pending messages.
    if (FImporting) return;
    const std::string name = field ? field->FieldName() : sender.Columns()[col].FieldName();
    SortByColumn(Qry_IBPT, name, {});
}

// --- the import --------------------------------------------------------------------------------

void TIBPTPage::BtImportarClick(vcl::TControl&) {
    if (FImporting) return;
    std::string fileName = OpenDialog1.FileName;
    if (!vcl::ExecuteOpenDialog(OpenDialog1, fileName)) return;
    OpenDialog1.FileName = fileName;
    const std::shared_ptr<bool> alive = FAlive;
    ImportIBPTFile(fileName);
    if (!*alive) return;
    RefreshIBPTList();
}

bool TIBPTPage::IsZipFile(const std::string& fileName) {
    return vcl::TZipReader::LooksLikeZip(fileName);
}

void TIBPTPage::ImportIBPTFile(const std::string& fileName) {
    if (FImporting) return;
    if (IsZipFile(fileName)) {
        ImportIBPTZip(fileName);
        return;
    }
    std::string uf, vigencia;
    if (!vcl::InputQuery(kInputTitle, "Informa a UF:", uf)) return;
    if (!vcl::InputQuery(kInputTitle, "Informa a Vigência:", vigencia)) return;

    IBPTaxTable1.CarregarArquivo(fileName);
    FExpiredAnswers.clear();
    FProgressPrefix.clear();
    const std::shared_ptr<bool> alive = FAlive;
    const TIBPTImportOutcome outcome = ImportState(uf, IBPTaxTable1.Arquivo(), vigencia);
    if (!*alive) return;
    // The clerk kept the rows of an expired table: nothing more to say.
    if (outcome.ExpiredKept) return;
    if (!outcome.Imported) {
        vcl::MessageDlg("Não foi possível importar a tabela", vcl::TMsgDlgType::mtInformation,
                        vcl::mbOK);
        return;
    }
    ReportRejectedLines(outcome);
}

TIBPTImportOutcome TIBPTPage::ImportState(const std::string& uf, const vcl::TStringList& lines,
                                          const std::string& vigencia) {
    if (FImporting) throw vcl::EAbort("");
    TIBPTImportOutcome outcome;
    if (&lines != &IBPTaxTable1.Arquivo()) IBPTaxTable1.SetArquivo(lines);
    FOutcome = &outcome;
    try {
        IBPTaxTable1.LerLinhas();
    } catch (...) {
        FOutcome = nullptr;
        throw;
    }
    FOutcome = nullptr;
    outcome.Damaged = IBPTaxTable1.LinhasDanificadas();
    if (IBPTaxTable1.Registros().Count() == 0) return outcome;
    // Checked before anything is written: a bad date changes nothing.
    const vcl::TDateTime data = vcl::StrToDate(vigencia);
    if (!ConfirmExpired(uf)) {
        outcome.ExpiredKept = true;
        return outcome;
    }

    const std::shared_ptr<bool> alive = FAlive;
    FImporting = true;
    try {
        WriteRows(vcl::UpperCase(uf), data, alive);
    } catch (...) {
        if (*alive) FImporting = false;
        throw;
    }
    FImporting = false;
    LImportar.SetCaption("Pronto");
    outcome.Imported = true;
    outcome.Rows = IBPTaxTable1.Registros().Count();
    return outcome;
}

bool TIBPTPage::Expired(vcl::TDateTime fim) const {
    // A table without an end date, or valid through today, is not.
    return fim != 0 && static_cast<int64_t>(fim) < static_cast<int64_t>(Today());
}

bool TIBPTPage::ConfirmExpired(const std::string& uf) {
    const vcl::TDateTime fim = IBPTaxTable1.VigenciaFim();
    if (!Expired(fim)) return true;
    auto known = FExpiredAnswers.find(vcl::UpperCase(vcl::Trim(uf)));
    if (known != FExpiredAnswers.end()) return known->second;
    std::string what = vcl::Trim(uf).empty() ? std::string("A tabela deste arquivo")
                                             : "A tabela de " + vcl::UpperCase(uf);
    std::string msg = what + " valia até " + vcl::FormatDateTime("dd/mm/yyyy", fim) +
                      " e está vencida.";
    if (IBPTaxTable1.VigenciaInicio() != 0)
        msg += "\r\nVigência do arquivo: " +
               vcl::FormatDateTime("dd/mm/yyyy", IBPTaxTable1.VigenciaInicio()) + " a " +
               vcl::FormatDateTime("dd/mm/yyyy", fim) + ".";
    msg += "\r\n\r\nImportar assim mesmo? Com \"Não\", os dados atuais ficam como estão.";
    return vcl::MessageDlg(msg, vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo) ==
           vcl::mrYes;
}

std::string IBPTPendingUF(const std::string& uf) {
    std::string lower = uf;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower != uf) return lower;
    return "z" + uf.substr(0, 1);
}

void TIBPTPage::WriteRows(const std::string& uf, vcl::TDateTime data,
                          const std::shared_ptr<bool>& alive) {
    const TIBPTaxRegistros& regs = IBPTaxTable1.Registros();
    const int n = regs.Count();
    PbImportar.SetRange(0, n);
    PbImportar.SetPosition(0);
    PbImportar.SetVisible(true);
    FLastProgress = {};

    // Directly, the deletion and every row are one transaction: a failure leaves the state's
    // earlier rows as they were. Remotely the server commits each request, so the rows go in
    // under a UF of their own and one last statement swaps them for the state's: whatever fails
    // before it, the state keeps its rows, and the next import removes what was left.
    const bool remote = IsRemote(&DBSuporte);
    const std::string target = remote ? IBPTPendingUF(uf) : uf;
    auto run = [this](const std::string& sql, const std::string& xuf) {
        Qry_Geral2.Close();
        Qry_Geral2.SQL().Clear();
        Qry_Geral2.SQL().Add(sql);
        if (!xuf.empty() || sql.find(":xUF") != std::string::npos)
            Qry_Geral2.ParamByName("xUF").SetAsString(xuf);
        Qry_Geral2.ExecQuery();
        EndOnServerError(Qry_Geral2);
    };
    Tr_Geral2.SetActive(false);
    Tr_Geral2.StartTransaction();
    try {
        run(kDelete, target);

        TInsertBatch batch(Qry_Geral2, "tabela_ibpt",
                           {"ncm", "ex", "tabela", "aliqnac", "aliqimp", "data", "descricao",
                            "aliqestadual", "aliqmunicipal", "uf"});
        vcl::TParam& pNcm = batch.Value(0);
        vcl::TParam& pEx = batch.Value(1);
        vcl::TParam& pTabela = batch.Value(2);
        vcl::TParam& pNac = batch.Value(3);
        vcl::TParam& pImp = batch.Value(4);
        vcl::TParam& pDescricao = batch.Value(6);
        vcl::TParam& pEstadual = batch.Value(7);
        vcl::TParam& pMunicipal = batch.Value(8);
        batch.Value(5).SetAsDateTime(data);
        batch.Value(9).SetAsString(target);
        for (int i = 0; i < n; ++i) {
            const TIBPTaxRegistro& r = regs[i];
            pNcm.SetAsString(r.NCM);
            // EX is an integer column: most lines leave it empty, which Firebird refuses as text.
            pEx.SetAsString(r.Ex);
            if (Blank(r.Ex)) pEx.SetNull();
            pTabela.SetAsInteger(r.Tabela);
            pNac.SetAsFloat(r.AliqNac);
            pImp.SetAsFloat(r.AliqImp);
            pDescricao.SetAsString(r.Descricao);
            pEstadual.SetAsFloat(r.AliqEstadual);
            pMunicipal.SetAsFloat(r.AliqMunicipal);
            if (batch.Post()) EndOnServerError(Qry_Geral2);
            ShowProgress(i, n, i == 0, alive);
        }
        if (batch.Flush()) EndOnServerError(Qry_Geral2);
        if (remote) run(SwapSQL(uf, target, n), "");
        ShowProgress(n - 1, n, true, alive);
        Tr_Geral2.Commit();
    } catch (...) {
        if (*alive) {
            if (Tr_Geral2.Active()) Tr_Geral2.SetActive(false);
            // The rows written so far go; when the server is out of reach, the next import
            // removes them.
            if (remote) {
                try {
                    run(kDelete, target);
                } catch (...) {
                }
            }
        }
        throw;
    }
}

void TIBPTPage::ShowProgress(int i, int n, bool force, const std::shared_ptr<bool>& alive) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - FLastProgress < ProgressInterval) return;
    std::string head = "Importando ";
    if (!FProgressPrefix.empty())
        head += FProgressPrefix + ", linha " + std::to_string(i + 1) + " de " +
                std::to_string(n) + " ";
    LImportar.SetCaption(head + ": " + IBPTaxTable1.Registros()[i].Descricao);
    PbImportar.SetPosition(i + 1);
    vcl::Application().ProcessMessages();
    // The pending messages may have closed the window and destroyed the page.
    if (!*alive) throw vcl::EAbort("");
    FLastProgress = std::chrono::steady_clock::now();
}

void TIBPTPage::ReportRejectedLines(const TIBPTImportOutcome& outcome) {
    if (outcome.RejectedCount == 0 && outcome.Damaged.empty()) return;
    std::string msg;
    if (outcome.RejectedCount == 1) {
        msg = "1 linha do arquivo não foi importada:";
    } else if (outcome.RejectedCount > 1) {
        msg = std::to_string(outcome.RejectedCount) + " linhas do arquivo não foram importadas";
        if (outcome.RejectedCount > IBPTRejectedShown)
            msg += " (as " + std::to_string(IBPTRejectedShown) + " primeiras abaixo)";
        msg += ":";
    }
    for (const std::string& r : outcome.Rejected) msg += "\r\n" + r;
    if (!outcome.Damaged.empty()) {
        if (!msg.empty()) msg += "\r\n\r\n";
        const size_t count = outcome.Damaged.size();
        msg += count == 1 ? "1 linha foi importada com texto danificado (caracteres substituídos "
                            "por uma gravação com a codificação errada), linha"
                          : std::to_string(count) +
                                " linhas foram importadas com texto danificado (caracteres "
                                "substituídos por uma gravação com a codificação errada), linhas";
        for (size_t i = 0; i < count && i < static_cast<size_t>(IBPTDamagedShown); ++i)
            msg += (i ? ", " : " ") + std::to_string(outcome.Damaged[i]);
        if (count > static_cast<size_t>(IBPTDamagedShown)) msg += " e outras";
        msg += ".";
    }
    vcl::MessageDlg(msg, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
}

}  // namespace vendrola
