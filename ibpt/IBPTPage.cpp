#include "ibpt/IBPTPage.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <optional>

#include "data/InsertBatch.h"
#include "ibpt/SortByColumn.h"
#include "platform/ui/Application.h"
#include "platform/ui/GridExport.h"
#include "platform/zip/ZipReader.h"

namespace vendrola {

namespace {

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
// The status list's fields.
const TFieldDecl kStatusFields[] = {
    {"UF", vcl::ftString, 10, "UF", "", "Todas"},
    {"VERSAO", vcl::ftString, 20, "Versão", "", "desconhecida"},
    {"VALIDADE", vcl::ftDate, 0, "Válida até", "", "00/00/0000"},
    {"SITUACAO", vcl::ftString, 30, "Situação", "", "vence em 00 dias"},
    {"LINHAS", vcl::ftInteger, 0, "Linhas", "", "0000000"},
    {"IMPORTADA", vcl::ftDateTime, 0, "Importada em", "", "00/00/0000 00:00:00"},
    {"USUARIO", vcl::ftString, 50, "Por", "", "WWWWWWWWWWWW"},
};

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

// The statement text of the guard: short, because Firebird's conversion error truncates a longer
// text instead of naming it; what the page looks for in the error it causes.
const char* const kGuardText = "outra importação de ";
const char* const kGuardTail = " ao mesmo tempo";

// Whether an error is that of two imports of one state at once: the swap's guard (its rows were
// removed by the other import), or Firebird's refusal of the second writer of the same rows.
bool IsConcurrentImport(const std::exception& e) {
    if (auto* ib = dynamic_cast<const vcl::EIBError*>(&e))
        if (ib->IBErrorCode == 335544336 /* deadlock */ || ib->IBErrorCode == 335544451 /* update
            conflict */ || ib->IBErrorCode == 335544345 /* lock conflict */)
            return true;
    const std::string m = e.what();
    return (m.find("outra importa") != std::string::npos &&
            m.find(kGuardTail) != std::string::npos) ||
           m.find("update conflicts with concurrent update") != std::string::npos ||
           m.find("lock conflict on no wait transaction") != std::string::npos;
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
      BtExportar(&AdvPanel1),
      GradeVersoes(&sheet),
      LVersoes(&PnLocalizar) {
    // --- data components ---------------------------------------------------------------------
    Tr_IBPT.SetDefaultDatabase(&DBSuporte);
    // The grid reads in a snapshot: a state being swapped in shows all old rows or all new.
    for (const char* p : {"concurrency", "read", "nowait"}) Tr_IBPT.Params.Add(p);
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
    Tr_Versao.SetDefaultDatabase(&DBSuporte);
    Qry_Versao.Name = "Qry_Versao";
    Qry_Versao.SetDatabase(&DBSuporte);
    Qry_Versao.SetTransaction(&Tr_Versao);
    Qry_Versao.SetReadOnly(true);
    CdsVersoes.Name = "CdsVersoes";
    for (const TFieldDecl& f : kStatusFields)
        CdsVersoes.AddField(f.Name, f.Type, f.Size, f.Label, f.Format);
    CdsVersoes.CreateDataSet();
    DS_Versoes.Name = "DS_Versoes";
    DS_Versoes.SetDataSet(&CdsVersoes);
    // The line the clerk moves to (click or arrow keys) is the state the grid shows.
    CdsVersoes.AfterScroll = [this](vcl::TDataSet& ds) {
        if (FFillingStatus || FImporting) return;
        const int rec = ds.RecNo();
        const std::optional<std::string> uf =
            rec >= 1 && rec <= static_cast<int>(FStatusUF.size())
                ? FStatusUF[static_cast<size_t>(rec - 1)]
                : std::nullopt;
        if (uf != FUFFilter) SetUFFilter(uf);
    };

    // ZIPs too: IBPT sends every state's table in one.
    OpenDialog1.Filter =
        "Tabela IBPT|*.csv;*.zip|Tabela IBPT (CSV)|*.csv|Tabelas IBPT (ZIP)|*.zip|"
        "Todos os Arquivos|*.*";
    SaveDialog1.Filter = vcl::GridExportFilter;
    SaveDialog1.DefaultExt = "xlsx";
    SaveDialog1.FileName = "TabelaIBPT.xlsx";
    IBPTaxTable1.SetProxyPort("8080");
    // The lines the reader rejects are listed after the import.
    IBPTaxTable1.OnErroImportacao = [this](const std::string&, const std::string& erro) {
        if (!FOutcome) return;
        if (IBPTaxTable1.RegistroMantido()) {
            if (FOutcome->ZeroedCount++ < IBPTRejectedShown) FOutcome->Zeroed.push_back(erro);
        } else if (FOutcome->RejectedCount++ < IBPTRejectedShown) {
            FOutcome->Rejected.push_back(erro);
        }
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
    LVersoes.SetName("LVersoes");
    LVersoes.SetFont(lf);
    LVersoes.SetTransparent(true);
    LVersoes.SetCaption("");
    LVersoes.SetLeft(ELocalizar.Left() + kFindEditWidth + 2 * kGap);
    LVersoes.SetTop((kFindHeight - vcl::TextHeight(lf)) / 2);
    // Esc empties the search, and with it the filter.
    ELocalizar.OnKeyDown = [this](vcl::TControl&, int& key, vcl::TShiftState) {
        if (key != vcl::vkEscape) return;
        key = 0;
        ELocalizar.SetText("");
    };

    // --- status list, between Localizar and the grid ------------------------------------------
    // A compact list that scrolls: the grid keeps the room of a small screen with 27 states.
    GradeVersoes.SetName("GradeVersoes");
    GradeVersoes.SetBounds(0, kFindHeight, sheet.ClientWidth(),
                           (IBPTStatusVisibleLines + 1) * GradeVersoes.DefaultRowHeight + 6);
    GradeVersoes.SetAlign(vcl::alTop);
    GradeVersoes.SetOptions(vcl::dgTitles | vcl::dgColumnResize | vcl::dgColLines |
                            vcl::dgRowLines | vcl::dgRowSelect | vcl::dgAlwaysShowSelection);
    GradeVersoes.SetTabStop(false);
    GradeVersoes.SetDataSource(&DS_Versoes);
    {
        vcl::TFont sf = GradeVersoes.Font();
        sf.Style = vcl::fsBold;
        for (const TFieldDecl& f : kStatusFields) {
            vcl::TColumn& col = GradeVersoes.Columns().Add(f.Name);
            col.SetWidth(std::max(vcl::TextWidth(sf, col.Title().Caption()),
                                  vcl::TextWidth(GradeVersoes.Font(), f.Widest)) +
                         12);
        }
    }
    GradeVersoes.OnGetCellParams = [this](vcl::TDBGrid& g, vcl::TField* f, vcl::TFont& font,
                                          vcl::TColor& bg, bool hl, int recNo) {
        GradeVersoesGetCellParams(g, f, font, bg, hl, recNo);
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
    Qry_IBPT.SQL().Add(IBPTSelectSQL());
    try {
        Qry_IBPT.OpenQuery();
    } catch (const vcl::Exception&) {
        // After the server's error box the empty answer also fails to open; one report is enough.
        EndOnServerError(Qry_IBPT);
        throw;
    }
    EndOnServerError(Qry_IBPT);
    LoadVersions(true);
    ShowStatus();
    PrepareLocalizar();
}

void TIBPTPage::PrepareLocalizar() {
    // New rows: the search's keys are built again, and its text applies to them.
    FSearch.Reset();
    if (Qry_IBPT.Active() && Qry_IBPT.HasData())
        FSearch.Prepare(Qry_IBPT, "NCM", "DESCRICAO");
    if (Qry_IBPT.HasRowFilter() || !vcl::Trim(ELocalizar.Text()).empty() || FUFFilter)
        ApplyLocalizar();
}

void TIBPTPage::ApplyLocalizar() {
    if (FImporting) return;
    const std::string text = ELocalizar.Text();
    const bool noText = vcl::Trim(text).empty();
    if (noText && !FUFFilter) {
        if (Qry_IBPT.HasRowFilter()) Qry_IBPT.SetRowFilter(nullptr);
        return;
    }
    if (!Qry_IBPT.Active() || !Qry_IBPT.HasData()) return;
    const vcl::TDataPacket& data = Qry_IBPT.Data();
    auto match = std::make_shared<std::vector<char>>(
        noText ? std::vector<char>(data.RowCount(), 1)
               : FSearch.Find(Qry_IBPT, "NCM", "DESCRICAO", text));
    // The state chosen in the status list, under the search.
    if (FUFFilter) {
        // Rows without a state (NULL or empty) make one line of the list, as they count.
        const vcl::TPacketColumn& ufs = data.Column(Qry_IBPT.FieldByName("UF").FieldNo() - 1);
        for (size_t r = 0; r < match->size() && r < ufs.Count(); ++r)
            if ((*match)[r] && (ufs.IsNull(r) ? std::string_view() : ufs.Text(r)) != *FUFFilter)
                (*match)[r] = 0;
    }
    Qry_IBPT.SetRowFilter([match](size_t row) { return row < match->size() && (*match)[row]; });
}

// --- the states' records and the status list ----------------------------------------------------

void TIBPTPage::LoadVersions(bool create) {
    FVersions.clear();
    FVersionsUsable = false;
    auto open = [this](const std::string& sql) {
        Tr_Versao.SetActive(false);
        Tr_Versao.SetActive(true);
        Qry_Versao.Close();
        Qry_Versao.SQL().Clear();
        Qry_Versao.SQL().Add(sql);
        Qry_Versao.OpenQuery();
        EndOnServerError(Qry_Versao);
    };
    auto usable = [&] {
        open(IBPTVersionUsableSQL());
        return Qry_Versao.Active() && !Qry_Versao.IsEmpty() && Qry_Versao.Fields()[0].AsInteger() > 0;
    };
    bool ok = usable();
    if (!ok && create) {
        Tr_Versao.SetActive(false);
        Tr_Versao.StartTransaction();
        Qry_Versao.Close();
        Qry_Versao.SQL().Clear();
        Qry_Versao.SQL().Add(IBPTVersionEnsureSQL());
        Qry_Versao.ExecQuery();
        EndOnServerError(Qry_Versao);
        Tr_Versao.Commit();
        ok = usable();
    }
    if (!ok) return;
    open(IBPTVersionSelectSQL());
    auto date = [this](const char* name) {
        const vcl::TField& f = Qry_Versao.FieldByName(name);
        return f.IsNull() ? vcl::TDateTime(0) : f.AsDateTime();
    };
    for (Qry_Versao.First(); !Qry_Versao.Eof(); Qry_Versao.Next()) {
        TIBPTVersao r;
        r.UF = Qry_Versao.FieldByName("UF").AsString();
        r.Versao = Qry_Versao.FieldByName("VERSAO").AsString();
        r.VigenciaInicio = date("VIGENCIA_INICIO");
        r.VigenciaFim = date("VIGENCIA_FIM");
        r.Chave = Qry_Versao.FieldByName("CHAVE").AsString();
        r.Fonte = Qry_Versao.FieldByName("FONTE").AsString();
        r.Linhas = Qry_Versao.FieldByName("LINHAS").IsNull() ? 0 : Qry_Versao.FieldByName("LINHAS").AsInteger();
        r.ImportadoEm = date("IMPORTADO_EM");
        r.Usuario = Qry_Versao.FieldByName("USUARIO").AsString();
        FVersions[r.UF] = r;
    }
    Qry_Versao.Close();
    FVersionsUsable = true;
}

void TIBPTPage::ShowStatus() {
    std::map<std::string, int> rowsPerUF;
    int total = 0;
    if (Qry_IBPT.Active() && Qry_IBPT.HasData()) {
        const vcl::TDataPacket& data = Qry_IBPT.Data();
        const vcl::TPacketColumn& ufs = data.Column(Qry_IBPT.FieldByName("UF").FieldNo() - 1);
        for (size_t r = 0; r < ufs.Count(); ++r)
            ++rowsPerUF[ufs.IsNull(r) ? std::string() : std::string(ufs.Text(r))];
        total = static_cast<int>(ufs.Count());
    }
    FStatus = IBPTStatusLines(rowsPerUF, FVersions, Today());
    if (FUFFilter && !rowsPerUF.count(*FUFFilter)) FUFFilter.reset();

    FFillingStatus = true;
    CdsVersoes.DisableControls();
    CdsVersoes.Close();
    CdsVersoes.CreateDataSet();
    FStatusUF.assign(1, std::nullopt);
    CdsVersoes.Append();
    CdsVersoes.FieldByName("UF").SetAsString("Todas");
    CdsVersoes.FieldByName("SITUACAO").SetAsString("todas as UFs");
    CdsVersoes.FieldByName("LINHAS").SetAsInteger(total);
    CdsVersoes.Post();
    int current = 1;
    for (const TIBPTStatusLine& l : FStatus) {
        CdsVersoes.Append();
        CdsVersoes.FieldByName("UF").SetAsString(l.UF);
        CdsVersoes.FieldByName("VERSAO").SetAsString(l.HasRecord ? l.Record.Versao : "desconhecida");
        if (l.HasRecord && l.Record.VigenciaFim != 0)
            CdsVersoes.FieldByName("VALIDADE").SetAsDateTime(l.Record.VigenciaFim);
        CdsVersoes.FieldByName("SITUACAO").SetAsString(l.Situation);
        CdsVersoes.FieldByName("LINHAS").SetAsInteger(l.Rows);
        if (l.HasRecord && l.Record.ImportadoEm != 0)
            CdsVersoes.FieldByName("IMPORTADA").SetAsDateTime(l.Record.ImportadoEm);
        if (l.HasRecord) CdsVersoes.FieldByName("USUARIO").SetAsString(l.Record.Usuario);
        CdsVersoes.Post();
        FStatusUF.push_back(l.UF);
        if (FUFFilter && l.UF == *FUFFilter) current = static_cast<int>(FStatusUF.size());
    }
    CdsVersoes.SetRecNo(current);
    CdsVersoes.EnableControls();
    FFillingStatus = false;
    LVersoes.SetCaption(FVersionsUsable
                            ? std::string()
                            : "Registro das versões indisponível: este usuário não pode criar ou "
                              "gravar a tabela IBPT_VERSAO");
}

void TIBPTPage::SetUFFilter(const std::optional<std::string>& uf) {
    FUFFilter = uf;
    ApplyLocalizar();
    // The status list's current line follows, when the filter came from elsewhere.
    for (size_t i = 0; i < FStatusUF.size(); ++i) {
        if (FStatusUF[i] != uf) continue;
        if (CdsVersoes.RecNo() != static_cast<int>(i + 1)) {
            FFillingStatus = true;
            CdsVersoes.SetRecNo(static_cast<int>(i + 1));
            FFillingStatus = false;
        }
        break;
    }
}

void TIBPTPage::GradeVersoesGetCellParams(vcl::TDBGrid&, vcl::TField*, vcl::TFont& font,
                                          vcl::TColor& background, bool highlight, int recNo) {
    // Line 1 is every state; then FStatus in order.
    const size_t i = static_cast<size_t>(recNo) - 2;
    if (recNo >= 2 && i < FStatus.size()) {
        if (FStatus[i].Validity == TIBPTValidity::Expired) {
            background = IBPTExpiredColor;
            font.Color = vcl::clWhite;
        } else if (FStatus[i].Validity == TIBPTValidity::Expiring) {
            background = IBPTWarningColor;
            font.Color = vcl::clBlack;
        }
    }
    if (highlight) {
        background = IBPTSelectedColor;
        font.Color = vcl::clWhite;
    }
}

void TIBPTPage::BtExportarClick(vcl::TControl&) {
    if (FImporting) return;
    vcl::TGridExportOptions o;
    o.SheetName = "Tabela IBPT";
    // Codes, like NCM and UF: text in a spreadsheet.
    o.TextFields = {"EX", "TABELA"};
    o.Progress = &PbImportar;
    vcl::ExportGrid(Grade1, SaveDialog1, o);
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
    FOlderAnswers.clear();
    FProgressPrefix.clear();
    const std::shared_ptr<bool> alive = FAlive;
    const TIBPTImportOutcome outcome = ImportState(uf, IBPTaxTable1.Arquivo(), vigencia);
    if (!*alive) return;
    // The clerk kept the rows of an expired table or of a newer version: nothing more to say.
    if (outcome.ExpiredKept || outcome.OlderKept) return;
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
    outcome.Lines = std::max(IBPTaxTable1.Arquivo().Count() - 1, 0);
    outcome.Damaged = IBPTaxTable1.LinhasDanificadas();
    if (IBPTaxTable1.Registros().Count() == 0) return outcome;
    // Checked before anything is written: a bad date changes nothing.
    const vcl::TDateTime data = vcl::StrToDate(vigencia);
    // Rows under a pending UF are never shown and go with the next import of its state.
    if (IsPendingUF(vcl::UpperCase(uf)))
        throw vcl::Exception("A UF \"" + uf + "\" não pode ser importada: a UF é a sigla do estado, "
                             "em letras (SP, MG, ...).");
    const std::string state = vcl::UpperCase(uf);
    // The state's record as it stands now (another workstation may have imported since); the
    // table is created here when it is missing.
    const std::shared_ptr<bool> alive = FAlive;
    LoadVersions(true);
    std::optional<TIBPTVersao> previous;
    if (auto it = FVersions.find(state); it != FVersions.end()) previous = it->second;
    if (!ConfirmExpired(uf)) {
        outcome.ExpiredKept = true;
        return outcome;
    }
    if (!*alive) throw vcl::EAbort("");
    if (previous && CompareIBPTVersions(IBPTaxTable1.VersaoArquivo(), previous->Versao) < 0 &&
        !ConfirmOlderVersion(state, *previous)) {
        outcome.OlderKept = true;
        return outcome;
    }
    if (!*alive) throw vcl::EAbort("");

    const TIBPTaxRegistros& regs = IBPTaxTable1.Registros();
    int zeroRates = 0;
    for (const TIBPTaxRegistro& r : regs)
        if (r.AliqNac == 0 && r.AliqImp == 0 && r.AliqEstadual == 0 && r.AliqMunicipal == 0)
            ++zeroRates;
    std::string recordSQL;
    if (FVersionsUsable) {
        TIBPTVersao r = IBPTVersionOfFile(IBPTaxTable1, state, regs.Count(), FHostUserName);
        r.ImportadoEm = Now();  // the page's clock
        recordSQL = IBPTVersionRecordSQL(r);
    }

    FImporting = true;
    try {
        WriteRows(state, data, recordSQL, alive);
    } catch (...) {
        if (*alive) FImporting = false;
        throw;
    }
    FImporting = false;
    LImportar.SetCaption("Pronto");
    outcome.Imported = true;
    outcome.Rows = regs.Count();
    outcome.Warnings = IBPTImportWarnings(zeroRates, outcome.Rows, previous ? &*previous : nullptr);
    return outcome;
}

bool TIBPTPage::ConfirmOlderVersion(const std::string& uf, const TIBPTVersao& current) {
    const std::string file = vcl::Trim(IBPTaxTable1.VersaoArquivo());
    const std::string key = file + "|" + current.Versao;
    auto known = FOlderAnswers.find(key);
    if (known != FOlderAnswers.end()) return known->second;
    std::string msg = "A tabela de " + (uf.empty() ? std::string("(UF vazia)") : uf) +
                      " no banco é da versão " + current.Versao + "; este arquivo é da versão " +
                      file + IBPTOlderVersionText;
    msg += "\r\n\r\nImportar assim mesmo? Com \"Não\", os dados atuais ficam como estão.";
    const bool yes = vcl::MessageDlg(msg, vcl::TMsgDlgType::mtConfirmation,
                                     vcl::mbYes | vcl::mbNo) == vcl::mrYes;
    FOlderAnswers[key] = yes;
    return yes;
}

bool TIBPTPage::Expired(vcl::TDateTime fim) const {
    // A table without an end date, or valid through today, is not.
    return IBPTValidityOfEnd(fim, Today()) == TIBPTValidity::Expired;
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

namespace {
// Brazil's states and their IBGE codes.
const struct {
    const char* UF;
    const char* Code;
} kIBGE[] = {{"RO", "11"}, {"AC", "12"}, {"AM", "13"}, {"RR", "14"}, {"PA", "15"}, {"AP", "16"},
             {"TO", "17"}, {"MA", "21"}, {"PI", "22"}, {"CE", "23"}, {"RN", "24"}, {"PB", "25"},
             {"PE", "26"}, {"AL", "27"}, {"SE", "28"}, {"BA", "29"}, {"MG", "31"}, {"ES", "32"},
             {"RJ", "33"}, {"SP", "35"}, {"PR", "41"}, {"SC", "42"}, {"RS", "43"}, {"MS", "50"},
             {"MT", "51"}, {"GO", "52"}, {"DF", "53"}};
}  // namespace

std::string IBPTPendingUF(const std::string& uf) {
    const std::string u = vcl::UpperCase(uf);
    for (const auto& s : kIBGE)
        if (u == s.UF) return s.Code;
    // Any other answer: "0" and a digit of its own, never an IBGE code.
    unsigned sum = 0;
    for (unsigned char c : u) sum += c;
    return "0" + std::to_string(sum % 10);
}

namespace {
// Every UF an import marks its pending rows with.
std::vector<std::string> PendingUFs() {
    std::vector<std::string> all;
    for (const auto& s : kIBGE) all.push_back(s.Code);
    for (int d = 0; d < 10; ++d) all.push_back("0" + std::to_string(d));
    return all;
}
}  // namespace

bool IsPendingUF(const std::string& uf) {
    const std::vector<std::string> all = PendingUFs();
    return std::find(all.begin(), all.end(), vcl::Trim(uf)) != all.end();
}

std::string IBPTSelectSQL() {
    const std::vector<std::string> pending = PendingUFs();
    std::string in;
    for (const std::string& p : pending) in += (in.empty() ? "'" : ", '") + p + "'";
    // Every pending UF lies between the least and the greatest of them, as digits do under any
    // collation, and so does any text equal to one: a state's letters are out of that range
    // after two comparisons, not tried against every pending UF (about a third of a second less
    // of the server's time for the whole country).
    const auto [least, greatest] = std::minmax_element(pending.begin(), pending.end());
    return "select * from tabela_ibpt where UF is null or UF not between '" + *least + "' and '" + *greatest +
           "' or UF not in (" + in + ")";
}

std::string IBPTConcurrentImportMessage(const std::string& uf) {
    return "A tabela de " + uf + " não foi importada: outra importação de " + uf +
           " foi feita ao mesmo tempo (em outro computador ou janela). " + uf +
           " ficou inteira, com as linhas da outra importação ou as de antes; importe de novo "
           "se for preciso.";
}

std::string IBPTSwapSQL(const std::string& uf, const std::string& pending,
                        const std::string& mark, const std::string& data, int rows,
                        const std::string& recordSQL) {
    // In one statement, so one transaction on the server. Rows of another import of the state
    // still pending go (that import then fails at its own swap); every row of this one must be
    // there, or a later import of the state removed some and nothing changes. One pass over
    // the table (which has no index on UF): each row of the state or pending is deleted, or
    // made the state's when it is this import's.
    const std::string u = vcl::QuotedStr(uf), p = vcl::QuotedStr(pending);
    return "execute block as declare n integer = 0; begin "
           "for select UF, DATA from tabela_ibpt where UF = " + u + " or UF = " + p +
           " as cursor c do "
           "if (c.UF = " + p + " and c.DATA = '" + mark + "') then begin "
           "update tabela_ibpt set UF = " + u + ", DATA = '" + data + "' where current of c; "
           "n = n + 1; end "
           "else delete from tabela_ibpt where current of c; "
           "if (n <> " + std::to_string(rows) + ") then n = cast(" +
           vcl::QuotedStr(kGuardText + uf.substr(0, 8) + kGuardTail) + " as integer); " +
           (recordSQL.empty() ? std::string() : recordSQL + "; ") + "end";
}

void TIBPTPage::WriteRows(const std::string& uf, vcl::TDateTime data,
                          const std::string& recordSQL, const std::shared_ptr<bool>& alive) {
    const TIBPTaxRegistros& regs = IBPTaxTable1.Registros();
    const int n = regs.Count();
    PbImportar.SetRange(0, n);
    PbImportar.SetPosition(0);
    PbImportar.SetVisible(true);
    FLastProgress = {};
    FRowByRow = false;

    // The state's pending UF: its IBGE code, digits, which equal no state's letters under any
    // collation. Its rows are never shown.
    const bool remote = IsRemote(&DBSuporte);
    const std::string pending = IBPTPendingUF(uf);
    // This import's own mark on its pending rows (a date no table has), so that it tells its
    // rows from those of another import of the state.
    std::random_device rd;
    const vcl::TDateTime mark =
        vcl::EncodeDate(2200, 1, 1) + static_cast<double>(std::uniform_int_distribution<int>(0, 2000000)(rd));
    auto dateText = [](vcl::TDateTime d) { return vcl::FormatDateTime("mm/dd/yyyy", d); };
    const std::string markText = dateText(mark);
    auto run = [this](const std::string& sql, const std::string& xuf) {
        Qry_Geral2.Close();
        Qry_Geral2.SQL().Clear();
        Qry_Geral2.SQL().Add(sql);
        if (!xuf.empty() || sql.find(":xUF") != std::string::npos)
            Qry_Geral2.ParamByName("xUF").SetAsString(xuf);
        Qry_Geral2.ExecQuery();
        EndOnServerError(Qry_Geral2);
    };
    const std::string q = vcl::QuotedStr(pending);
    // Remotely the server's error pages come back as errors: this import tells the clerk what
    // became of it.
    Qry_Geral2.RaiseErrorPages = true;
    struct TRestore {
        TInfoIBQuery& Q;
        const std::shared_ptr<bool>& Alive;  // the page may be gone when the import ends
        ~TRestore() {
            if (*Alive) Q.RaiseErrorPages = false;
        }
    } restore{Qry_Geral2, alive};

    if (!remote) {
        // A row under the pending UF, committed: an import of the state deletes every such
        // row in its transaction, so of two at once the second is refused by Firebird's update
        // conflict, also for a state that has no rows yet.
        Tr_Geral2.SetActive(false);
        Tr_Geral2.StartTransaction();
        run("insert into tabela_ibpt (ncm, tabela, descricao, aliqnac, aliqimp, aliqestadual, "
            "aliqmunicipal, uf, data) values ('', 0, '', 0, 0, 0, 0, " + q + ", '" + markText + "')",
            "");
        Tr_Geral2.Commit();
    }

    // Directly, the deletion and every row are one transaction: a failure leaves the state's
    // earlier rows as they were. Remotely the server commits each request, so the rows go in
    // under the pending UF and this import's mark, and one last statement swaps them for the
    // state's: whatever fails before it, the state keeps its rows, and the next import of the
    // state removes what was left.
    Tr_Geral2.SetActive(false);
    Tr_Geral2.StartTransaction();
    try {
        // What an import of the state left pending: killed, or running now (which then fails).
        // Within a ZIP, remotely, the swap removes them (and of two imports of the state at once
        // the first to swap lands): the deletion would be one more scan of the whole table for
        // each of up to 27 states.
        if (!(remote && InZip())) run("delete from tabela_ibpt where UF = " + q, "");
        if (!remote) run(kDelete, uf);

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
        batch.Value(5).SetAsDateTime(remote ? mark : data);
        batch.Value(9).SetAsString(remote ? pending : uf);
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
            FRowByRow = batch.RowByRow();
            ShowProgress(i, n, i == 0, alive);
        }
        if (batch.Flush()) EndOnServerError(Qry_Geral2);
        FRowByRow = batch.RowByRow();
        // The swap: directly the commit of this transaction, remotely one statement; the
        // state's record goes with its rows, in the transaction or in that statement.
        if (remote) run(IBPTSwapSQL(uf, pending, markText, dateText(data), n, recordSQL), "");
        else if (!recordSQL.empty()) run(recordSQL, "");
        ShowProgress(n - 1, n, true, alive);
        Tr_Geral2.Commit();
    } catch (const std::exception& e) {
        if (!*alive) throw;
        if (Tr_Geral2.Active()) Tr_Geral2.SetActive(false);
        // This import's rows go (remotely; directly its lock row); when the server is out of
        // reach, the next import of the state removes them.
        // Row by row: a row that another import's swap is deleting at this moment is skipped
        // (it goes with that swap), rather than keeping all the others.
        try {
            Tr_Geral2.StartTransaction();
            run("execute block as begin for select UF from tabela_ibpt where UF = " + q +
                    " and DATA = '" + markText + "' as cursor c do begin delete from tabela_ibpt "
                    "where current of c; when any do begin end end end",
                "");
            Tr_Geral2.Commit();
        } catch (...) {
            if (Tr_Geral2.Active()) Tr_Geral2.SetActive(false);
        }
        if (IsConcurrentImport(e)) throw vcl::EDatabaseError(IBPTConcurrentImportMessage(uf));
        throw;
    }
}

void TIBPTPage::ShowProgress(int i, int n, bool force, const std::shared_ptr<bool>& alive) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - FLastProgress < ProgressInterval) return;
    // A server that refused the blocks takes one row per request, a good deal slower.
    std::string head = FRowByRow ? "Importando linha a linha " : "Importando ";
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
    if (outcome.RejectedCount == 0 && outcome.ZeroedCount == 0 && outcome.Damaged.empty() &&
        outcome.Warnings.empty())
        return;
    std::string msg;
    auto list = [&msg](int count, const std::vector<std::string>& shown, const char* one,
                       const char* many) {
        if (count == 0) return;
        if (!msg.empty()) msg += "\r\n\r\n";
        if (count == 1) {
            msg += one;
        } else {
            msg += std::to_string(count) + many;
            if (count > IBPTRejectedShown)
                msg += " (as " + std::to_string(IBPTRejectedShown) + " primeiras abaixo)";
        }
        msg += ":";
        for (const std::string& r : shown) msg += "\r\n" + r;
    };
    list(outcome.RejectedCount, outcome.Rejected, "1 linha do arquivo não foi importada",
         " linhas do arquivo não foram importadas");
    list(outcome.ZeroedCount, outcome.Zeroed, "1 linha foi importada com valores zerados",
         " linhas foram importadas com valores zerados");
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
    if (!outcome.Warnings.empty()) {
        if (!msg.empty()) msg += "\r\n\r\n";
        msg += "Atenção:";
        for (const std::string& w : outcome.Warnings) msg += "\r\n" + w;
    }
    vcl::MessageDlg(msg, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
}

}  // namespace vendrola
