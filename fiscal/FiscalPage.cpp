/*
 * Shows the rows of Parametros_Fiscal in a grid and keeps them in step with four check lists and
 * with what the user deletes or edits. The constructor wires one query and one transaction to each
 * job; LoadFiscalPage must then run to fill the check lists and open the table. After that a
 * toggle only applies a new filter to the rows already read, while a deletion or a closed editor
 * rereads the table first. The current row of qryFiscal is shared state: deletion takes its key
 * from it, the editor its starting values.
 */
#include "fiscal/FiscalPage.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "fiscal/FrmFiscal.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GridExport.h"

namespace vendrola {

namespace {

const char* const kSelectAll = "Select * from Parametros_Fiscal";
// AdvPanel2Resize wants at least kListWidth for a list and shrinks it no further than
// kMinListWidth; the page's minimum width uses the same constants. kButtonWidth has to stay equal
// to the 78 written out in the buttons' bounds, or that minimum no longer matches the layout.
const int kListWidth = 121, kMinListWidth = 80, kGap = 8, kButtonWidth = 78;
// Stores offered besides those of the branch table. FillFromQuery walks the array until the null
// pointer, so that must stay the last entry.
const char* const kStoreItems[] = {"COMERCIAL", "IMPORTADORA", nullptr};

struct TFieldDecl {
    const char* Name;
    vcl::TFieldType Type;
    int Size;
    const char* Label;
};

// The list's fields in the table's order, with their column titles.
const TFieldDecl kFields[] = {
    {"Loja", vcl::ftString, 30, "Loja"},
    {"Origem_Produto", vcl::ftInteger, 0, "Origem"},
    {"CST_ICMS", vcl::ftString, 2, "CST ICMS"},
    {"CNPJ_FORA", vcl::ftFloat, 0, "CNPJ - Fora"},
    {"CNPJ_DENTRO", vcl::ftFloat, 0, "CNPJ - Dentro"},
    {"CPF_FORA", vcl::ftFloat, 0, "CPF - Fora"},
    {"CPF_DENTRO", vcl::ftFloat, 0, "CPF - Dentro"},
    {"CST_IPI", vcl::ftString, 2, "CST IPI"},
    {"CST_PISCOFINS", vcl::ftString, 2, "CST Pis Cofins"},
    {"PIS", vcl::ftFloat, 0, "Pis"},
    {"COFINS", vcl::ftFloat, 0, "Cofins"},
    {"USUARIO", vcl::ftString, 50, "Usuário"},
    {"CFOP_Dentro", vcl::ftInteger, 0, "CFOP - Dentro"},
    {"CFOP_Fora", vcl::ftInteger, 0, "CFOP - Fora"},
};

// The grid's order, which is not the table's.
const char* const kGridOrder[] = {"Loja",       "Origem_Produto", "CST_ICMS",   "CNPJ_FORA",
                                  "CNPJ_DENTRO", "CPF_FORA",       "CPF_DENTRO", "CFOP_Dentro",
                                  "CFOP_Fora",  "CST_IPI",        "CST_PISCOFINS", "PIS",
                                  "COFINS",     "USUARIO"};

// Ends the transaction and opens it again, so that the query run next reads within a new one
// instead of the one left from the previous read.
void Restart(TInfoIBTransaction& t) {
    t.SetActive(false);
    t.SetActive(true);
}

// One list's part of the filter: its checked items as quoted literals between prefix and
// "))". A checked empty item also stands for NULL: the rows it was made from have NULL there.
// Empty when nothing is checked.
std::string ListPart(const vcl::TCheckListBox& list, const char* prefix, const char* column) {
    // With A and B checked, the loja prefix gives (loja in ('A','B')). An empty item and 50
    // checked for CST_IPI give (CST_IPI in ('','50') or CST_IPI is null) after the prefix's AND.
    // The prefix opens two parentheses and both final returns close them, which keeps the OR
    // inside its own pair.
    std::string items;
    bool emptyChecked = false;
    for (int i = 0; i < list.Count(); ++i) {
        if (!list.Checked(i)) continue;
        const std::string& s = list.Items()[i];
        if (s.empty()) emptyChecked = true;
        items += vcl::QuotedStr(s);
        items += ',';
    }
    // A checked empty item still adds two quotes and a comma, so empty text here can only mean
    // that nothing is checked.
    if (items.empty()) return items;
    items.pop_back();
    if (emptyChecked)
        return prefix + items + ") or " + column + " is null)";
    return prefix + items + "))";
}

}  // namespace

// Members are built in the order the header declares them, so AdvPanel2 exists before the labels,
// lists and buttons that take it as parent; declaring it after them would hand them a panel not
// yet built.
TFiscalPage::TFiscalPage(vcl::TTabSheet& sheet, TInfoIBDatabase& dbSuporte)
    : DBSuporte(dbSuporte),
      AdvOfficePage2(sheet),
      AdvPanel2(&sheet),
      Grade(&sheet),
      Label2(&AdvPanel2),
      Label3(&AdvPanel2),
      Label4(&AdvPanel2),
      Label5(&AdvPanel2),
      eLojas(&AdvPanel2),
      eICMS(&AdvPanel2),
      eIPI(&AdvPanel2),
      ePIS(&AdvPanel2),
      AdvGlowButton5(&AdvPanel2),
      AdvGlowButton2(&AdvPanel2),
      AdvGlowButton1(&AdvPanel2),
      BtExportar(&AdvPanel2) {
    // --- data components ---------------------------------------------------------------------
    for (auto* t : {&traFiscal, &traGeral, &traDados}) t->SetDefaultDatabase(&DBSuporte);
    // Each query gets a transaction of its own, so filling the check lists or committing a
    // deletion does not end the transaction the grid's rows were read in.
    struct {
        TInfoIBQuery& q;
        TInfoIBTransaction& t;
        const char* name;
    } queries[] = {{qryFiscal, traFiscal, "qryFiscal"},
                   {qryGeral, traGeral, "qryGeral"},
                   {QryDados, traDados, "QryDados"}};
    for (auto& q : queries) {
        q.q.Name = q.name;
        q.q.SetDatabase(&DBSuporte);
        q.q.SetTransaction(&q.t);
        q.q.SetReadOnly(true);
    }
    for (const TFieldDecl& f : kFields) qryFiscal.AddField(f.Name, f.Type, f.Size, f.Label);
    // Until start-up reads the table, the list is an empty dataset with these fields.
    qryFiscal.CreateDataSet();
    dsFiscal.Name = "dsFiscal";
    dsFiscal.SetDataSet(&qryFiscal);

    sheet.SetName("AdvOfficePage2");
    sheet.SetCaption("Parametrizações Fiscal");

    // --- bottom panel ------------------------------------------------------------------------
    AdvPanel2.SetName("AdvPanel2");
    AdvPanel2.SetStyle(vcl::psOffice2007Luna);
    AdvPanel2.SetBevelOuter(vcl::bvNone);
    AdvPanel2.SetCaption("");
    AdvPanel2.SetBounds(0, sheet.ClientHeight() - 108, sheet.ClientWidth(), 108);
    AdvPanel2.SetAlign(vcl::alBottom);

    const int listTop = 22, listW = kListWidth, listH = 84, gap = kGap;
    struct {
        vcl::TLabel& label;
        const char* labelName;
        const char* caption;
        vcl::TCheckListBox& list;
        const char* listName;
    } lists[] = {{Label2, "Label2", "LOJAS", eLojas, "eLojas"},
                 {Label3, "Label3", "CST ICMS", eICMS, "eICMS"},
                 {Label4, "Label4", "CST IPI", eIPI, "eIPI"},
                 {Label5, "Label5", "CST PIS", ePIS, "ePIS"}};
    // Starting places only: the lists land at 8, 137, 266 and 395. AdvPanel2Resize later changes
    // left edges and widths but keeps each list's top and height from here.
    int left = gap;
    for (auto& l : lists) {
        l.label.SetName(l.labelName);
        vcl::TFont font = l.label.Font();
        font.Style = vcl::fsBold;
        font.Color = vcl::RGBToColor(8, 55, 114);
        l.label.SetFont(font);
        l.label.SetTransparent(true);
        l.label.SetCaption(l.caption);
        l.label.SetLeft(left);
        l.label.SetTop(5);
        l.list.SetName(l.listName);
        l.list.SetBounds(left, listTop, listW, listH);
        left += listW + gap;
    }
    // Each of these handlers ends in ApplyFiscalFilter, which reads all four lists, so eICMS can
    // share the one of eLojas.
    eLojas.OnClickCheck = [this](vcl::TControl& s) { eLojasClickCheck(s); };
    eICMS.OnClickCheck = [this](vcl::TControl& s) { eLojasClickCheck(s); };
    eIPI.OnClickCheck = [this](vcl::TControl& s) { eIPIClickCheck(s); };
    ePIS.OnClickCheck = [this](vcl::TControl& s) { ePISClickCheck(s); };

    struct {
        vcl::TButton& b;
        const char* name;
        const char* caption;
        vcl::TButtonGlyph glyph;
    } buttons[] = {{AdvGlowButton5, "AdvGlowButton5", "Inserir", vcl::bgInsert},
                   {AdvGlowButton2, "AdvGlowButton2", "Alterar", vcl::bgEdit},
                   {AdvGlowButton1, "AdvGlowButton1", "Excluir", vcl::bgDelete}};
    int top = 6;
    for (auto& b : buttons) {
        b.b.SetName(b.name);
        b.b.SetCaption(b.caption);
        b.b.SetLook(vcl::blOffice);
        b.b.SetGlyph(b.glyph);
        b.b.SetBounds(AdvPanel2.ClientWidth() - 78 - gap, top, 78, 27);
        b.b.SetAnchors(vcl::akRight | vcl::akTop);
        top += 27 + 5;
    }
    AdvGlowButton5.OnClick = [this](vcl::TControl& s) { AdvGlowButton5Click(s); };
    AdvGlowButton2.OnClick = [this](vcl::TControl& s) { AdvGlowButton2Click(s); };
    AdvGlowButton1.OnClick = [this](vcl::TControl& s) { AdvGlowButton1Click(s); };
    // Left of the column of editing buttons, level with the first.
    BtExportar.SetName("BtExportar");
    BtExportar.SetCaption("Exportar");
    BtExportar.SetLook(vcl::blOffice);
    BtExportar.SetGlyph(vcl::bgExport);
    BtExportar.SetBounds(AdvPanel2.ClientWidth() - 2 * (78 + gap), 6, 78, 27);
    BtExportar.SetAnchors(vcl::akRight | vcl::akTop);
    BtExportar.OnClick = [this](vcl::TControl& s) { BtExportarClick(s); };
    AdvPanel2.OnResize = [this](vcl::TControl& s) { AdvPanel2Resize(s); };
    // The smallest page on which the lists (at their narrowest) and the buttons do not overlap.
    sheet.Constraints.MinWidth = 5 * gap + 4 * kMinListWidth + 2 * (kButtonWidth + gap);
    sheet.Constraints.MinHeight = 200;
    SaveDialog1.Filter = vcl::GridExportFilter;
    SaveDialog1.DefaultExt = "xlsx";
    SaveDialog1.FileName = "ParametrosFiscais.xlsx";

    // --- grid --------------------------------------------------------------------------------
    Grade.SetName("Grade");
    Grade.SetAlign(vcl::alClient);
    Grade.SetOptions(vcl::dgTitles | vcl::dgColumnResize | vcl::dgColLines | vcl::dgRowLines |
                     vcl::dgRowSelect | vcl::dgAlwaysShowSelection);
    Grade.SetDataSource(&dsFiscal);
    // Wide enough for the bold titles; the store and the user get room for their names.
    vcl::TFont titleFont = Grade.Font();
    titleFont.Style = vcl::fsBold;
    for (const char* name : kGridOrder) {
        vcl::TColumn& c = Grade.Columns().Add(name);
        int w = vcl::TextWidth(titleFont, c.Title().Caption()) + 16;
        if (std::string(name) == "Loja") w = std::max(w, 170);
        if (std::string(name) == "USUARIO") w = std::max(w, 120);
        c.SetWidth(std::max(w, 50));
    }
    Grade.OnGetCellParams = [this](vcl::TDBGrid& g, vcl::TField* f, vcl::TFont& font,
                                   vcl::TColor& bg, bool hl, int recNo) {
        GradeGetCellParams(g, f, font, bg, hl, recNo);
    };
    // The sheet's tab order: the grid, then the panel's lists and buttons.
    Grade.SetTabOrder(0);
}

TFiscalPage::~TFiscalPage() {
    // The grid lets go of the source before the datasets go.
    Grade.SetDataSource(nullptr);
}

// Takes the width each list would like, cuts the sum down to the room there is, then places labels
// and lists from left to right. It runs on a panel resize and after each FillFromQuery, since new
// items can change the wished widths.
void TFiscalPage::AdvPanel2Resize(vcl::TControl&) {
    vcl::TCheckListBox* const lists[] = {&eLojas, &eICMS, &eIPI, &ePIS};
    vcl::TLabel* const labels[] = {&Label2, &Label3, &Label4, &Label5};
    int want[4], total = 0;
    for (int i = 0; i < 4; ++i) {
        want[i] = std::max(kListWidth, lists[i]->FitWidth());
        total += want[i];
    }
    // The five gaps stand before, between and after the lists. On a panel of the page's minimum
    // width, 5 * 8 + 4 * 80 + 2 * 86 = 532, the export button stands at 360 and room is 320,
    // exactly four lists of 80.
    const int room = BtExportar.Left() - 5 * kGap;
    // Too wide together: the widest gives way first, none below the minimum.
    while (total > room) {
        // max_element returns the first of equal maxima, so equal lists shrink in turn. Four lists
        // of 121 in a room of 460 lose 24 pixels and end at 115 each; with 300, 121, 121, 121 and
        // a room of 560 only the first shrinks, to 197.
        int* widest = std::max_element(want, want + 4);
        // When the widest is down to 80, all four are, and the loop has to stop although the total
        // may still exceed the room.
        if (*widest <= kMinListWidth) break;
        --*widest;
        --total;
    }
    int left = kGap;
    for (int i = 0; i < 4; ++i) {
        labels[i]->SetLeft(left);
        lists[i]->SetBounds(left, lists[i]->Top(), want[i], lists[i]->Height());
        left += want[i] + kGap;
    }
}

// --- loading ---------------------------------------------------------------------------------

void TFiscalPage::FillFromQuery(vcl::TCheckListBox& list, const std::string& sql,
                                const char* const* fixedItems) {
    Restart(traDados);
    QryDados.Close();
    QryDados.SQL().SetText(sql);
    QryDados.OpenQuery();
    QryDados.First();
    list.Items().Clear();
    // The lower-case alias "nome" matches: fields are found without regard to case.
    vcl::TField& nome = QryDados.FieldByName("Nome");
    // nome refers to the query's field, not to a value, so each pass reads the row the query
    // stands on. A NULL becomes the empty item that ListPart turns into an IS NULL test.
    for (; !QryDados.Eof(); QryDados.Next()) list.Items().Add(nome.AsString());
    for (const char* const* p = fixedItems; p && *p; ++p) list.Items().Add(*p);
    list.CheckAll(true);
    AdvPanel2Resize(AdvPanel2);
}

// Fills the check lists before opening the table, so they are complete when the first toggle
// builds a filter. RefreshFiscalList rereads the rows but leaves these lists and their check marks
// as they are.
void TFiscalPage::LoadFiscalPage() {
    FillFromQuery(eLojas, "Select Nome From Filiais_PF where ativo = 'SIM'", kStoreItems);
    FillFromQuery(eICMS, "Select distinct cst_icms as nome from parametros_fiscal order by 1",
                  nullptr);
    FillFromQuery(eIPI, "Select distinct cst_IPI as nome from parametros_fiscal order by 1",
                  nullptr);
    FillFromQuery(ePIS,
                  "Select distinct cst_PISCOFINS as nome from parametros_fiscal order by 1",
                  nullptr);
    Restart(traFiscal);
    qryFiscal.Close();
    qryFiscal.SQL().SetText(kSelectAll);
    qryFiscal.OpenQuery();
    qryFiscal.First();
    // No filter yet: every row shows until the first toggle, save or deletion.
}

// Called after a deletion and after the editor closes, whether or not anything was saved there.
// The filter is set last, from the check marks as they stand, so the user's selection survives the
// reread.
void TFiscalPage::RefreshFiscalList() {
    Restart(traFiscal);
    qryFiscal.Close();
    qryFiscal.SQL().Clear();
    qryFiscal.SQL().SetText(kSelectAll);
    qryFiscal.OpenQuery();
    qryFiscal.First();
    ApplyFiscalFilter();
}

// --- filter ----------------------------------------------------------------------------------

std::string TFiscalPage::BuildFiscalFilter() const {
    // The stores' part comes first and so has no leading AND; the other three bring theirs along.
    // With A, 00, 50 and 01 checked the result reads (loja in ('A')) and (CST_ICMS in ('00')) and
    // (CST_IPI in ('50')) and (CST_PISCOFINS in ('01')).
    std::string lojas = ListPart(eLojas, "(loja in (", "loja");
    std::string icms = ListPart(eICMS, " and (CST_ICMS in (", "CST_ICMS");
    std::string ipi = ListPart(eIPI, " and (CST_IPI in (", "CST_IPI");
    std::string pis = ListPart(ePIS, " and (CST_PISCOFINS in (", "CST_PISCOFINS");
    // A list with nothing checked lets no row through, but its empty part would simply drop out of
    // the condition and show more rows instead. The test for a store named - takes the place of
    // the whole expression, whatever the other lists hold.
    if (lojas.empty() || icms.empty() || ipi.empty() || pis.empty()) return "loja = '-'";
    return lojas + icms + ipi + pis;
}

void TFiscalPage::ApplyFiscalFilter() {
    std::string filter = BuildFiscalFilter();
    qryFiscal.SetFiltered(false);
    qryFiscal.SetFilter(std::move(filter));
    qryFiscal.SetFiltered(true);
}

void TFiscalPage::eLojasClickCheck(vcl::TControl&) { ApplyFiscalFilter(); }
void TFiscalPage::eIPIClickCheck(vcl::TControl&) { ApplyFiscalFilter(); }
void TFiscalPage::ePISClickCheck(vcl::TControl&) { ApplyFiscalFilter(); }

// --- painting --------------------------------------------------------------------------------

void TFiscalPage::GradeGetCellParams(vcl::TDBGrid&, vcl::TField*, vcl::TFont& font,
                                     vcl::TColor& background, bool highlight, int recNo) {
    // Record 1 gets the stripe, record 2 white, and so on; a record number of 0 or below comes out
    // white. The highlight comes second so that it overrides the stripe.
    background = recNo % 2 == 1 ? FiscalStripeColor : vcl::clWhite;
    if (highlight) {
        background = FiscalSelectedColor;
        font.Color = vcl::clWhite;
    }
}

// --- deletion --------------------------------------------------------------------------------

void TFiscalPage::AdvGlowButton1Click(vcl::TControl&) {
    if (vcl::MessageDlg("Confirma Excluir Registro Selecionado?",
                        vcl::TMsgDlgType::mtConfirmation, vcl::mbYes | vcl::mbNo) != vcl::mrYes)
        return;
    traGeral.SetActive(false);
    traGeral.StartTransaction();
    qryGeral.Close();
    qryGeral.SQL().Clear();
    qryGeral.SQL().SetText(
        "Delete from Parametros_Fiscal\r\n"
        "where loja = :xLoja and Origem_Produto = :xOrigem_Produto and CST_ICMS = :xCST_ICMS\r\n"
        "and CST_IPI = :xCST_IPI and CST_PISCOFINS = :xCST_PISCOFINS");
    // Each key value as stored, with its type; a NULL binds NULL (and then matches nothing).
    auto bindText = [this](const char* param, const char* field) {
        // The parameter belongs to the DELETE, the field to the list's current row. A NULL brings
        // no value to take a type from, so the type is set by hand before SetNull.
        vcl::TParam& p = qryGeral.ParamByName(param);
        vcl::TField& f = qryFiscal.FieldByName(field);
        if (f.IsNull()) {
            p.DataType = vcl::ftString;
            p.SetNull();
        } else {
            p.SetAsString(f.AsString());
        }
    };
    bindText("xLoja", "Loja");
    {
        vcl::TParam& p = qryGeral.ParamByName("xOrigem_Produto");
        vcl::TField& f = qryFiscal.FieldByName("Origem_Produto");
        if (f.IsNull()) {
            p.DataType = vcl::ftInteger;
            p.SetNull();
        } else {
            p.SetAsInteger(f.AsInteger());
        }
    }
    bindText("xCST_ICMS", "CST_ICMS");
    bindText("xCST_IPI", "CST_IPI");
    bindText("xCST_PISCOFINS", "CST_PISCOFINS");
    qryGeral.ExecQuery();
    // A refused statement in remote mode was shown by the data layer and raised nothing: the
    // list stays as it was, as after a failure in direct mode.
    if (IsRemote(&DBSuporte) && qryGeral.ExchangeFailed()) return;
    // The commit has to come before the reread: RefreshFiscalList reads through traFiscal, and
    // another transaction does not see a deletion that is still uncommitted.
    traGeral.Commit();
    traGeral.SetActive(false);
    RefreshFiscalList();
}

void TFiscalPage::BtExportarClick(vcl::TControl&) {
    vcl::TGridExportOptions o;
    o.SheetName = "Parametrizações Fiscal";
    // Codes (origin, CFOPs of each pair): text in a spreadsheet, like the CSTs.
    o.TextFields = {"Origem_Produto", "CNPJ_FORA", "CNPJ_DENTRO", "CPF_FORA", "CPF_DENTRO",
                    "CFOP_Dentro", "CFOP_Fora"};
    vcl::ExportGrid(Grade, SaveDialog1, o);
}

// --- the editor ------------------------------------------------------------------------------

void TFiscalPage::AdvGlowButton5Click(vcl::TControl&) {
    // The editor needs its stores, mode and user name before ShowModal, which returns only when
    // the dialog closes. In insert mode it stays open after a save, so several rows may have been
    // added by the time the list is reread.
    auto dlg = std::make_unique<TfrmFiscal>(DBSuporte);
    dlg->FillStoreList();
    dlg->InsertMode = true;
    dlg->HostUserName = FHostUserName;
    dlg->ShowModal();
    dlg.reset();
    RefreshFiscalList();
}

void TFiscalPage::AdvGlowButton2Click(vcl::TControl&) {
    auto dlg = std::make_unique<TfrmFiscal>(DBSuporte);
    dlg->FillStoreList();
    dlg->InsertMode = false;
    dlg->HostUserName = FHostUserName;

    // NULL reads as empty text, 0 or 0.0.
    const std::string loja = qryFiscal.FieldByName("Loja").AsString();
    const int origem = qryFiscal.FieldByName("Origem_Produto").AsInteger();
    // The match is searched in the list that FillStoreList has just filled. The comparison is
    // exact, and a store missing from the list leaves nothing selected.
    dlg->eLoja.SetItemIndex(-1);
    for (int i = 0; i < dlg->eLoja.Items().Count(); ++i)
        if (dlg->eLoja.Items()[i] == loja) {
            dlg->eLoja.SetItemIndex(i);
            break;
        }
    // The item index equals the stored number, so 2 selects the third entry; a number outside 0 to
    // 2 selects nothing, while OldKey still keeps it.
    dlg->eOrigem.SetItemIndex(origem >= 0 && origem <= 2 ? origem : -1);
    dlg->eCSTICMS.SetText(qryFiscal.FieldByName("CST_ICMS").AsString());
    dlg->eCSTIPI.SetText(qryFiscal.FieldByName("CST_IPI").AsString());
    dlg->eCSTPISCOFINS.SetText(qryFiscal.FieldByName("CST_PISCOFINS").AsString());
    // Whole numbers kept in float columns: nearest, halves to the even neighbour.
    auto whole = [this](const char* field) {
        // FiscalIntValue later parses the field's text as an integer, so no decimals may reach it.
        // 12.0 becomes 12, 2.5 becomes 2 and 3.5 becomes 4.
        return vcl::IntToStr(static_cast<int64_t>(
            std::nearbyint(qryFiscal.FieldByName(field).AsFloat())));
    };
    dlg->eCNPJDentro.SetText(whole("CNPJ_DENTRO"));
    dlg->eCNPJFora.SetText(whole("CNPJ_FORA"));
    dlg->eCPFDentro.SetText(whole("CPF_DENTRO"));
    dlg->eCPFFora.SetText(whole("CPF_FORA"));
    dlg->eCFOP_Dentro.SetText(vcl::IntToStr(qryFiscal.FieldByName("CFOP_Dentro").AsInteger()));
    dlg->eCFOP_Fora.SetText(vcl::IntToStr(qryFiscal.FieldByName("CFOP_Fora").AsInteger()));
    dlg->ePIS.SetText(vcl::FormatFloat("0.00", qryFiscal.FieldByName("PIS").AsFloat()));
    dlg->eCofins.SetText(vcl::FormatFloat("0.00", qryFiscal.FieldByName("COFINS").AsFloat()));

    // Taken before the dialog opens, because the user may change key fields too: the UPDATE finds
    // the row by these values and writes the new ones into it.
    dlg->OldKey.Loja = loja;
    dlg->OldKey.Origem_Produto = origem;
    dlg->OldKey.CST_ICMS = qryFiscal.FieldByName("CST_ICMS").AsString();
    dlg->OldKey.CST_IPI = qryFiscal.FieldByName("CST_IPI").AsString();
    dlg->OldKey.CST_PISCOFINS = qryFiscal.FieldByName("CST_PISCOFINS").AsString();

    dlg->ShowModal();
    dlg.reset();
    RefreshFiscalList();
}

}  // namespace vendrola
