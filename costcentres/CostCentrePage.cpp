/*
 * Connects a tab sheet's tree and buttons to two queries, one for the list and one for writes,
 * each with its own transaction. The node labels are working data: the code of the selected node
 * is cut back out of its text. Inserting and editing go through the dialog, WriteEntry, ReloadList
 * and then a change to a single node, so the rest of the tree keeps its state. An exception at one
 * step skips the later ones, which keeps the tree from showing an entry that was not written.
 */
#include "costcentres/CostCentrePage.h"

#include <memory>

#include "costcentres/BuildCodeTree.h"
#include "costcentres/FormEditarCentroCusto.h"
#include "data/GetSQLValue.h"
#include "platform/sys/Classes.h"
#include "platform/sys/SysUtils.h"

namespace vendrola {

// Also the mark of the root: ProposedCode and BtEditarClick recognise that node by comparing its
// text with this one.
const char* const CostCentreRootCaption = "CENTRO DE CUSTOS";

namespace {

constexpr int kBarHeight = 34;
constexpr int kButtonWidth = 78;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 2;
constexpr int kRightMargin = 4;

const char* const kInsertSQL[] = {
    "Insert Into Centro_Custos(Codigo, Descricao, Deb_Cre, Despesa)",
    "values(:xCodigo, :xDescricao, :xDeb_Cre, :xDespesa)",
};
const char* const kUpdateSQL[] = {
    "Update Centro_Custos",
    "Set Descricao = :xDescricao,",
    "      Deb_Cre = :xDeb_Cre,",
    "      Despesa = :xDespesa",
    "Where Codigo = :xCodigo",
};

// N is deduced from the array, so a statement can gain or lose lines with no count to keep in
// step.
template <size_t N>
void SetLines(vcl::TStringList& sql, const char* const (&lines)[N]) {
    sql.BeginUpdate();
    sql.Clear();
    for (const char* l : lines) sql.Add(l);
    sql.EndUpdate();
}

// In remote mode an error page of the server is shown by the data layer, which then returns;
// the operation must still end there, as it does on the error of direct mode.
void EndOnServerError(const TInfoIBQuery& q) {
    // EAbort is the VCL's silent exception: it unwinds the click without a second message box.
    if (q.ExchangeFailed()) throw vcl::EAbort("");
}

// The item equal to text without regard to letter case, or none.
void SelectItemLike(vcl::TComboBox& list, const std::string& text) {
    // Stays -1 when nothing matches, which leaves the list without a selection; the dialog then
    // refuses OK until the user picks an item.
    int found = -1;
    for (int i = 0; i < list.Items().Count(); ++i) {
        if (vcl::AnsiSameText(list.Items()[i], text)) {
            found = i;
            break;
        }
    }
    list.SetItemIndex(found);
}

}  // namespace

std::string NodeCode(const std::string& label) {
    // The first separator counts, so a description may contain " - " itself: "01.002 - A - B"
    // gives "01.002".
    const size_t p = label.find(" - ");
    return p == std::string::npos ? std::string() : label.substr(0, p);
}

std::string ProposedCode(const vcl::TTreeNode& node) {
    // Counts direct children only. The root with 4 children proposes "05"; node "01.002" with 11
    // children proposes "01.002.012".
    const int next = node.Count() + 1;
    if (node.Text() == CostCentreRootCaption) return vcl::FormatFloat("00", next);
    return NodeCode(node.Text()) + "." + vcl::FormatFloat("000", next);
}

std::string QuotedSQLString(const std::string& text) {
    std::string s = "'";
    for (char c : text) {
        s += c;
        if (c == '\'') s += '\'';
    }
    s += '\'';
    return s;
}

// The label and buttons take eBarra as parent while the members are being built, so eBarra must
// stay declared before them in the class. The handlers set below capture this, so the page has to
// stay at one address.
TCostCentrePage::TCostCentrePage(vcl::TTabSheet& sheet, TInfoIBDatabase& dbSuporte)
    : DBSuporte(dbSuporte),
      Lista(&sheet),
      eBarra(&sheet),
      Label1(&eBarra),
      BtAtualizar(&eBarra),
      BtRecolher(&eBarra),
      BtExpandir(&eBarra),
      BtEditar(&eBarra),
      BtInserir(&eBarra),
      BtSalvar(&eBarra),
      BtCopiar(&eBarra) {
    eBarra.SetName("eBarra");
    eBarra.SetStyle(vcl::psOffice2007Luna);
    eBarra.SetBevelOuter(vcl::bvNone);
    eBarra.SetCaption("");
    eBarra.SetHeight(kBarHeight);
    eBarra.SetAlign(vcl::alBottom);

    Lista.SetName("Lista");
    vcl::TFont font = Lista.Font();
    font.Name = "Segoe UI";
    font.Size = 8;
    Lista.SetFont(font);
    Lista.SetIndent(19);
    Lista.ReadOnly = true;
    Lista.SetHideSelection(true);
    Lista.SetAlign(vcl::alClient);
    Lista.OnCustomDrawItem = [this](vcl::TTreeView& s, vcl::TTreeNode& n, vcl::TTreeItemDraw& d) {
        ListaCustomDrawItem(s, n, d);
    };

    Label1.SetName("Label1");
    Label1.SetCaption("  PS: Não utilizar acentos no Centro de Custos");
    Label1.SetTransparent(true);
    vcl::TFont lf = Label1.Font();
    lf.Style = vcl::fsBold;
    lf.Color = eBarra.TextColor();
    Label1.SetFont(lf);
    Label1.SetLeft(0);
    Label1.SetTop((kBarHeight - vcl::TextHeight(lf)) / 2);

    struct ButtonDef {
        vcl::TButton& b;
        const char* name;
        const char* caption;
        vcl::TButtonGlyph glyph;
        void (TCostCentrePage::*handler)(vcl::TControl&);
    };
    // eBarraResize repeats this button order, and the width sums there and below count seven
    // buttons; a new button must be added in all of these places.
    const ButtonDef defs[] = {
        {BtAtualizar, "BtAtualizar", "Atualizar", vcl::bgRefresh, &TCostCentrePage::BtAtualizarClick},
        {BtRecolher, "BtRecolher", "Recolher", vcl::bgCollapse, &TCostCentrePage::BtRecolherClick},
        {BtExpandir, "BtExpandir", "Expandir", vcl::bgExpand, &TCostCentrePage::BtExpandirClick},
        {BtEditar, "BtEditar", "Editar", vcl::bgEdit, &TCostCentrePage::BtEditarClick},
        {BtInserir, "BtInserir", "Inserir", vcl::bgInsert, &TCostCentrePage::BtInserirClick},
        {BtSalvar, "BtSalvar", "Salvar", vcl::bgSave, &TCostCentrePage::BtSalvarClick},
        {BtCopiar, "BtCopiar", "Copiar", vcl::bgCopy, &TCostCentrePage::BtCopiarClick},
    };
    int right = eBarra.ClientWidth() - kRightMargin;
    int order = 0;
    for (const ButtonDef& d : defs) {
        d.b.SetName(d.name);
        d.b.SetCaption(d.caption);
        d.b.SetLook(vcl::blOffice);
        d.b.SetGlyph(d.glyph);
        d.b.SetBounds(right - kButtonWidth, (kBarHeight - kButtonHeight) / 2, kButtonWidth,
                      kButtonHeight);
        d.b.SetAnchors(vcl::akTop | vcl::akRight);
        d.b.SetTabOrder(order++);
        // Copied out of the table because defs is gone once the constructor returns, while the
        // click handler lives on.
        auto handler = d.handler;
        d.b.OnClick = [this, handler](vcl::TControl& s) { (this->*handler)(s); };
        right -= kButtonWidth + kButtonGap;
    }
    // Attached after the first layout, so the size changes made above do not run the handler.
    eBarra.OnResize = [this](vcl::TControl& s) { eBarraResize(s); };
    // The smallest page that shows every button and the note (on its own row) without overlap.
    sheet.Constraints.MinWidth = 7 * kButtonWidth + 6 * kButtonGap + 2 * kRightMargin + 8;
    sheet.Constraints.MinHeight = 200;
    BtRecolher.Hint = "Recolhe Árvore";
    BtExpandir.Hint = "Expande Árvore";

    Qry_CC.Name = "Qry_CC";
    Qry_CC.SetDatabase(&DBSuporte);
    Qry_CC.SetTransaction(&Tr_CC);
    Qry_CC.SetReadOnly(true);
    Qry_CC.SQL().Add("Select Codigo, Descricao From Centro_Custos");
    // BuildCodeTree relies on this order: "01" sorts before "01.001", so the parent's slot is
    // filled first.
    Qry_CC.SQL().Add("Order by Codigo");
    Qry_CC.AddField("CODIGO", vcl::ftString, 50, "Código");
    Qry_CC.AddField("DESCRICAO", vcl::ftString, 30, "Descrição");
    Tr_CC.SetDefaultDatabase(&DBSuporte);

    // Gets no statement here; WriteEntry puts in the insert or the update before each run.
    Qry_Geral.Name = "Qry_Geral";
    Qry_Geral.SetDatabase(&DBSuporte);
    Qry_Geral.SetTransaction(&Tr_Geral);
    Qry_Geral.SetReadOnly(true);
    Tr_Geral.SetDefaultDatabase(&DBSuporte);
}

TCostCentrePage::~TCostCentrePage() = default;

void TCostCentrePage::ReloadList() {
    // Switching off and on gives the list a new transaction, so rows that WriteEntry has committed
    // since the last read can appear.
    Tr_CC.SetActive(false);
    Tr_CC.SetActive(true);
    Qry_CC.Close();
    try {
        Qry_CC.OpenQuery();
    } catch (const vcl::Exception&) {
        // After the server's error box the empty query also fails to open; one report is
        // enough.
        EndOnServerError(Qry_CC);
        throw;
    }
    // OpenQuery can also return normally after a failed exchange. Throwing here, before the
    // callers reach BuildCodeTree, leaves the old tree on screen instead of clearing it.
    EndOnServerError(Qry_CC);
}

void TCostCentrePage::LoadCostCentrePage() {
    ReloadList();
    Qry_CC.First();
    BuildCodeTree(CostCentreRootCaption, Qry_CC, Lista);
}

void TCostCentrePage::BtAtualizarClick(vcl::TControl&) {
    ReloadList();
    BuildCodeTree(CostCentreRootCaption, Qry_CC, Lista);
    // Rebuilt nodes come collapsed, so the reload button opens them; LoadCostCentrePage leaves
    // them closed.
    Lista.FullExpand();
}

void TCostCentrePage::BtRecolherClick(vcl::TControl&) { Lista.FullCollapse(); }

void TCostCentrePage::BtExpandirClick(vcl::TControl&) { Lista.FullExpand(); }

void TCostCentrePage::ListaCustomDrawItem(vcl::TTreeView&, vcl::TTreeNode&,
                                          vcl::TTreeItemDraw& draw) {
    if (draw.Selected) draw.TextColor = vcl::clRed;
}

void TCostCentrePage::eBarraResize(vcl::TControl&) {
    vcl::TButton* const buttons[] = {&BtAtualizar, &BtRecolher, &BtExpandir, &BtEditar,
                                     &BtInserir,   &BtSalvar,   &BtCopiar};
    const int row = 7 * kButtonWidth + 6 * kButtonGap + kRightMargin;
    const int noteH = vcl::TextHeight(Label1.Font());
    // The button row takes 562 (7 * 78 + 6 * 2 + 4). With a note 300 wide at left 0, the sum is
    // 870: a bar 870 wide keeps one row, one of 869 gets two.
    const bool twoRows = Label1.Left() + Label1.Width() + 8 + row > eBarra.ClientWidth();
    const int height = twoRows ? kBarHeight + noteH + 2 : kBarHeight;
    // Aligned at the bottom: a new height lays the bar out again, and this runs once more.
    if (eBarra.Height() != height) {
        // Nothing is placed in this run. The height plays no part in the twoRows test, so the
        // repeated run arrives at the same height and goes on to the placing below.
        eBarra.SetHeight(height);
        return;
    }
    Label1.SetTop(twoRows ? 4 : (kBarHeight - noteH) / 2);
    // Keeps the buttons centred in the lowest 34 pixels: top is 4 in a bar 34 high, and 20 in one
    // of 50 (a note 14 high).
    const int top = height - kBarHeight + (kBarHeight - kButtonHeight) / 2;
    int right = eBarra.ClientWidth() - kRightMargin;
    for (vcl::TButton* b : buttons) {
        b->SetBounds(right - kButtonWidth, top, kButtonWidth, kButtonHeight);
        right -= kButtonWidth + kButtonGap;
    }
}

void TCostCentrePage::BtCopiarClick(vcl::TControl&) {
    vcl::TTreeNode* node = Lista.Selected();
    if (!node) return;
    std::string value = node->Text();
    // The input box serves only to show the text where it can be selected and copied; value is a
    // local copy, and what the user types into it is dropped.
    vcl::InputQuery("Centro de Custo", "Centro de Custo Selecionado", value);
}

std::string TCostCentrePage::TreeText() const {
    std::string out;
    // GetNext walks depth first, children before the next sibling, and includes collapsed
    // branches. The root has level 0 and no tab; "01.001 - X" two levels below it gets two tabs.
    for (vcl::TTreeNode* n = Lista.Items().GetFirstNode(); n; n = n->GetNext()) {
        out.append(static_cast<size_t>(n->Level()), '\t');
        out += n->Text();
        out += "\r\n";
    }
    return out;
}

void TCostCentrePage::BtSalvarClick(vcl::TControl&) {
    std::string fileName = SaveDialog1.FileName;
    if (!vcl::ExecuteSaveDialog(SaveDialog1, fileName)) return;
    // Remembered only after the user confirms, so a cancelled dialog leaves the earlier name as
    // the next proposal.
    SaveDialog1.FileName = fileName;
    vcl::WriteFileBytes(fileName, TreeText());
}

void TCostCentrePage::WriteEntry(bool insert, const std::string& code, const std::string& descricao,
                                 const std::string& debCre, const std::string& despesa) {
    Tr_Geral.SetDefaultDatabase(&DBSuporte);
    Qry_Geral.SetDatabase(&DBSuporte);
    // A write that threw never reached Commit and can leave the transaction active; it must be
    // ended before StartTransaction, which needs an inactive one.
    Tr_Geral.SetActive(false);
    Tr_Geral.StartTransaction();
    Qry_Geral.Close();
    if (insert)
        SetLines(Qry_Geral.SQL(), kInsertSQL);
    else
        SetLines(Qry_Geral.SQL(), kUpdateSQL);
    // Both statements use the same four parameter names, so one set of assignments serves insert
    // and update.
    Qry_Geral.ParamByName("xCodigo").SetAsString(code);
    Qry_Geral.ParamByName("xDescricao").SetAsString(descricao);
    Qry_Geral.ParamByName("xDeb_Cre").SetAsString(debCre);
    Qry_Geral.ParamByName("xDespesa").SetAsString(despesa);
    Qry_Geral.ExecQuery();
    // Must come before Commit: in remote mode a failed exchange does not throw by itself, and the
    // callers would go on to change the tree.
    EndOnServerError(Qry_Geral);
    Tr_Geral.Commit();
}

void TCostCentrePage::BtInserirClick(vcl::TControl&) {
    vcl::TTreeNode* node = Lista.Selected();
    if (!node) return;
    // Owned here rather than by the modal loop, because the fields are still read after ShowModal
    // has returned.
    auto dlg = std::make_unique<TFormEditarCentroCusto>();
    dlg->ECodigo.SetText(ProposedCode(*node));
    if (dlg->ShowModal() != vcl::mrOk) return;

    WriteEntry(true, dlg->ECodigo.Text(), dlg->EDescricao.Text(), dlg->CDebCre.Text(),
               dlg->CDespesa.Text());

    // Reopens the query without touching the tree, so node is still valid for the next line and
    // the new entry can be added as its last child.
    ReloadList();
    Lista.Items().AddChild(node, dlg->ECodigo.Text() + " - " + dlg->EDescricao.Text());
}

void TCostCentrePage::BtEditarClick(vcl::TControl&) {
    vcl::TTreeNode* node = Lista.Selected();
    if (!node) return;
    // The root's label has no " - ", so NodeCode would give an empty code and there would be no
    // row to edit.
    if (node->Text() == CostCentreRootCaption) {
        vcl::MessageDlg("Centro de Custos inválido...", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }
    const std::string code = NodeCode(node->Text());
    auto dlg = std::make_unique<TFormEditarCentroCusto>();
    dlg->ECodigo.SetText(code);
    const std::string key = QuotedSQLString(code);
    // The stored values are read afresh instead of being taken from the label, which lacks both
    // classifications. Each call opens and closes its own connection.
    const std::string descricao =
        GetSQLValue(DBSuporte, "select descricao from centro_custos where codigo=" + key);
    const std::string debCre =
        GetSQLValue(DBSuporte, "select deb_cre from centro_custos where codigo=" + key);
    const std::string despesa =
        GetSQLValue(DBSuporte, "select despesa from centro_custos where codigo=" + key);
    dlg->EDescricao.SetText(descricao);
    SelectItemLike(dlg->CDebCre, debCre);
    SelectItemLike(dlg->CDespesa, despesa);
    if (dlg->ShowModal() != vcl::mrOk) return;

    // Passes the code taken from the node, the key of the Where clause, so the update hits the row
    // whose values were loaded.
    WriteEntry(false, code, dlg->EDescricao.Text(), dlg->CDebCre.Text(), dlg->CDespesa.Text());

    ReloadList();
    // An edit never changes the code, so the children's labels stay right and this one label is
    // enough.
    node->SetText(code + " - " + dlg->EDescricao.Text());
}

}  // namespace vendrola
