/*
 * Edits one row of Parametros_Fiscal in a modal dialog, either as a new row or as a change to an
 * existing one. The opener calls FillStoreList and sets InsertMode, HostUserName and, for a
 * change, the fields and OldKey before ShowModal. The save button gathers the fields into one
 * TValues, and Insert or Alter passes it to Write, which runs the statement in a transaction and
 * reports success. Store list, duplicate check and writing share QryGeral and traGeral, so each
 * step closes the query and sets its own SQL first.
 */
#include "fiscal/FrmFiscal.h"

#include "platform/sys/SysUtils.h"
#include "platform/ui/Dialogs.h"

namespace vendrola {

struct TfrmFiscal::TValues {
    std::string Loja;
    std::string Origem;  // "0", "1", "2" or empty: the database converts it
    std::string CST_ICMS, CST_IPI, CST_PisCofins;
    int CNPJ_Fora = 0, CNPJ_Dentro = 0, CPF_Fora = 0, CPF_Dentro = 0;
    int CFOP_Dentro = 0, CFOP_Fora = 0;
    double Pis = 0, Cofins = 0;
};

// An emptied field counts as 0; other text must be a whole number, since StrToInt gets it
// unchanged.
int FiscalIntValue(const std::string& text) {
    if (text.empty()) return 0;
    return vcl::StrToInt(text);
}

// Thousand separators are dropped before parsing. With a point for thousands and a comma for
// decimals, 1.234,50 becomes 1234,50 and then the number 1234.5. Empty text, a lone minus and text
// that does not parse all give 0 instead of an error.
double FiscalFloatValue(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != vcl::FormatSettings.ThousandSeparator) digits += c;
    double v = 0;
    if (digits.empty() || digits == "-" || !vcl::TryStrToFloat(digits, v)) return 0;
    return v;
}

namespace {

const int kLabelLeft = 24, kFieldLeft = 200, kFieldWidth = 750, kFirstTop = 14, kStep = 30;

void Restart(TInfoIBTransaction& t) {
    t.SetActive(false);
    t.SetActive(true);
}

}  // namespace

TfrmFiscal::TfrmFiscal(TInfoIBDatabase& dbSuporte)
    : DBSuporte(dbSuporte),
      eLoja(this),
      eOrigem(this),
      eCSTICMS(this),
      eCNPJDentro(this),
      eCNPJFora(this),
      eCPFDentro(this),
      eCPFFora(this),
      eCFOP_Dentro(this),
      eCFOP_Fora(this),
      eCSTIPI(this),
      eCSTPISCOFINS(this),
      ePIS(this),
      eCofins(this),
      Panel1(this),
      RzSeparator1(&Panel1),
      Button1(&Panel1),
      Label1(this),
      Label2(this),
      Label3(this),
      Label4(this),
      Label5(this),
      Label6(this),
      Label7(this),
      Label8(this),
      Label9(this),
      Label10(this),
      Label11(this),
      Label12(this),
      Label13(this) {
    SetName("frmFiscal");
    SetCaption("Cadastro Fiscal");
    SetColor(vcl::clWhite);
    SetBorderStyle(vcl::bsSingle);
    SetPosition(vcl::poScreenCenter);
    SetBounds(0, 0, 991, 520);
    // Lets the form see keys before the focused field does, which FormKeyDown needs to catch
    // Escape from anywhere in the dialog.
    SetKeyPreview(true);

    traGeral.SetDefaultDatabase(&DBSuporte);
    QryGeral.Name = "QryGeral";
    QryGeral.SetDatabase(&DBSuporte);
    QryGeral.SetTransaction(&traGeral);
    QryGeral.SetReadOnly(true);

    // The order of the rows decides three things at once: the place on screen, the tab order and
    // the label's number. A new field put in the middle renumbers the labels after it.
    struct {
        vcl::TControl& field;
        const char* name;
        vcl::TLabel& label;
        const char* caption;
    } rows[] = {
        {eLoja, "eLoja", Label1, "Loja"},
        {eOrigem, "eOrigem", Label2, "Origem do Produto"},
        {eCSTICMS, "eCSTICMS", Label3, "CST ICMS"},
        {eCNPJDentro, "eCNPJDentro", Label4, "CNPJ para Dentro do Estado"},
        {eCNPJFora, "eCNPJFora", Label5, "CNPJ para fora do Estado"},
        {eCPFDentro, "eCPFDentro", Label6, "CPF para Dentro do Estado"},
        {eCPFFora, "eCPFFora", Label7, "CPF para fora do Estado"},
        {eCFOP_Dentro, "eCFOP_Dentro", Label8, "CFOP para Dentro do Estado"},
        {eCFOP_Fora, "eCFOP_Fora", Label9, "CFOP para Fora do Estado"},
        {eCSTIPI, "eCSTIPI", Label10, "CST IPI"},
        {eCSTPISCOFINS, "eCSTPISCOFINS", Label11, "CST PIS/COFINS"},
        {ePIS, "ePIS", Label12, "Pis"},
        {eCofins, "eCofins", Label13, "Cofins"},
    };
    int top = kFirstTop;
    int order = 0;
    for (auto& r : rows) {
        vcl::TControl& f = r.field;
        f.SetName(r.name);
        vcl::TFont font = f.Font();
        font.Style = vcl::fsBold;
        f.SetFont(font);
        f.SetBounds(kFieldLeft, top, kFieldWidth, 21);
        f.SetTabOrder(order++);
        f.ReturnIsTab = true;
        if (auto* e = dynamic_cast<vcl::TEdit*>(&f)) {
            e->SetAlignment(vcl::taRightJustify);
            e->SetFocusColor(FocusedFieldColor);
            e->SetFocusBorderColor(vcl::TPanel::LunaBorder);
        } else if (auto* c = dynamic_cast<vcl::TComboBox*>(&f)) {
            c->SetFocusColor(FocusedFieldColor);
            c->SetFocusBorderColor(vcl::TPanel::LunaBorder);
        }
        // r refers to the array element itself, so its distance from rows is the index: the first
        // row gives Label1, the last Label13. Looping over copies would break this.
        r.label.SetName(std::string("Label") + std::to_string(&r - rows + 1));
        r.label.SetCaption(r.caption);
        r.label.FocusControlTarget = &f;
        r.label.SetTransparent(true);
        // At one left edge, vertically centred on its field.
        r.label.SetLeft(kLabelLeft);
        r.label.SetTop(top + (f.Height() - r.label.Height()) / 2);
        top += kStep;
    }

    // Each text must begin with the single digit that is stored, and the digit must equal the
    // entry's position: ReadValues takes the first character, and the page selects an entry by
    // using the stored number as index.
    eOrigem.Items().Add("0 - Nacional");
    eOrigem.Items().Add("1 - Estrangeira - Importação direta");
    eOrigem.Items().Add("2 - Estrangeira - Adquirida no mercado interno");
    for (vcl::TEdit* e : {&eCSTICMS, &eCSTIPI, &eCSTPISCOFINS}) e->SetMaxLength(2);
    for (vcl::TEdit* e : {&eCNPJDentro, &eCNPJFora, &eCPFDentro, &eCPFFora, &eCFOP_Dentro,
                          &eCFOP_Fora}) {
        e->SetEditType(vcl::etNumeric);
        e->SetText("0");
    }
    for (vcl::TEdit* e : {&ePIS, &eCofins}) {
        e->SetEditType(vcl::etFloat);
        e->Precision = 2;
        e->SetText(vcl::FormatFloat("0.00", 0));
    }

    Panel1.SetName("Panel1");
    Panel1.SetCaption("");
    Panel1.SetBevelOuter(vcl::bvNone);
    Panel1.SetColor(vcl::clWhite);
    Panel1.SetBounds(0, ClientHeight() - 41, ClientWidth(), 41);
    Panel1.SetAlign(vcl::alBottom);
    Panel1.SetTabOrder(order++);
    RzSeparator1.SetName("RzSeparator1");
    RzSeparator1.SetShape(vcl::bsTopLine);
    RzSeparator1.SetBounds(0, 0, Panel1.ClientWidth(), 2);
    RzSeparator1.SetAlign(vcl::alTop);
    Button1.SetName("Button1");
    Button1.SetCaption("Gravar");
    Button1.SetBounds((Panel1.ClientWidth() - 75) / 2, 9, 75, 25);
    Button1.SetAnchors(0);  // stays in the middle

    OnKeyDown = [this](vcl::TControl& s, int& k, vcl::TShiftState sh) { FormKeyDown(s, k, sh); };
    Button1.OnClick = [this](vcl::TControl& s) { Button1Click(s); };
    eCofins.OnExit = [this](vcl::TControl& s) { eCofinsExit(s); };
    SetActiveControl(&eLoja);
}

TfrmFiscal::~TfrmFiscal() = default;

// Must run before a store is selected, as it empties and refills the list. It offers the same
// names as the page's store filter: the active branches, then the two fixed entries.
void TfrmFiscal::FillStoreList() {
    Restart(traGeral);
    QryGeral.Close();
    QryGeral.SQL().Clear();
    QryGeral.SQL().SetText("Select Nome From Filiais_PF Where Ativo = 'SIM'");
    QryGeral.OpenQuery();
    QryGeral.First();
    eLoja.Items().Clear();
    vcl::TField& nome = QryGeral.FieldByName("Nome");
    for (; !QryGeral.Eof(); QryGeral.Next()) eLoja.Items().Add(nome.AsString());
    eLoja.Items().Add("COMERCIAL");
    eLoja.Items().Add("IMPORTADORA");
}

// --- keys and focus --------------------------------------------------------------------------

void TfrmFiscal::FormKeyDown(vcl::TControl&, int& key, vcl::TShiftState) {
    if (key != vcl::vkEscape) return;
    // Zero marks the key as handled, so that nothing else reacts to it. Closing this way saves
    // nothing.
    key = 0;
    Close();
}

void TfrmFiscal::eCofinsExit(vcl::TControl&) { Button1.SetFocus(); }

// --- saving ----------------------------------------------------------------------------------

TfrmFiscal::TValues TfrmFiscal::ReadValues() const {
    TValues v;
    // With nothing selected ItemIndex is -1, which must not be used as an index; the value is then
    // empty text.
    v.Loja = eLoja.ItemIndex() >= 0 ? eLoja.Items()[eLoja.ItemIndex()] : std::string();
    v.Origem = eOrigem.ItemIndex() >= 0 ? eOrigem.Items()[eOrigem.ItemIndex()].substr(0, 1)
                                        : std::string();
    v.CST_ICMS = eCSTICMS.Text();
    v.CST_IPI = eCSTIPI.Text();
    v.CST_PisCofins = eCSTPISCOFINS.Text();
    // The number fields are converted here, before Insert or Alter touches the database, so a text
    // that StrToInt refuses stops the save with nothing written.
    v.CNPJ_Fora = FiscalIntValue(eCNPJFora.Text());
    v.CNPJ_Dentro = FiscalIntValue(eCNPJDentro.Text());
    v.CPF_Fora = FiscalIntValue(eCPFFora.Text());
    v.CPF_Dentro = FiscalIntValue(eCPFDentro.Text());
    v.CFOP_Dentro = FiscalIntValue(eCFOP_Dentro.Text());
    v.CFOP_Fora = FiscalIntValue(eCFOP_Fora.Text());
    v.Pis = FiscalFloatValue(ePIS.Text());
    v.Cofins = FiscalFloatValue(eCofins.Text());
    return v;
}

namespace {

// The 14 values, by the parameter names of the statement (matched without regard to case).
void BindValues(TInfoIBQuery& q, const std::string& loja, const std::string& origem,
                const std::string& icms, const std::string& ipi, const std::string& pis,
                int cnpjFora, int cnpjDentro, int cpfFora, int cpfDentro, int cfopDentro,
                int cfopFora, double vPis, double vCofins, const std::string& usuario) {
    // Binding is by name, so the order of these lines is free, but that of the arguments is not:
    // several of the same type stand side by side, and swapping two still compiles. The CFOP pair
    // comes Dentro first, the CNPJ and CPF pairs Fora first.
    q.ParamByName("Loja").SetAsString(loja);
    q.ParamByName("Origem_Produto").SetAsString(origem);
    q.ParamByName("CST_ICMS").SetAsString(icms);
    q.ParamByName("CNPJ_Fora").SetAsInteger(cnpjFora);
    q.ParamByName("CNPJ_Dentro").SetAsInteger(cnpjDentro);
    q.ParamByName("CPF_Fora").SetAsInteger(cpfFora);
    q.ParamByName("CPF_Dentro").SetAsInteger(cpfDentro);
    q.ParamByName("CST_IPI").SetAsString(ipi);
    q.ParamByName("CST_PisCofins").SetAsString(pis);
    q.ParamByName("CFOP_Dentro").SetAsInteger(cfopDentro);
    q.ParamByName("CFOP_Fora").SetAsInteger(cfopFora);
    q.ParamByName("Pis").SetAsFloat(vPis);
    q.ParamByName("Cofins").SetAsFloat(vCofins);
    q.ParamByName("Usuario").SetAsString(usuario);
}

// The editor's two writing statements; both take the 14 values of BindValues.
const char* const kInsertSql =
    "Insert into Parametros_Fiscal (Loja, Origem_Produto, CST_ICMS, CNPJ_Fora, CNPJ_Dentro,\r\n"
    "CPF_Fora, CPF_Dentro, CST_IPI, CST_PisCofins, CFOP_Dentro, CFOP_Fora, Pis, Cofins,\r\n"
    "Usuario)\r\n"
    "values (:Loja, :Origem_Produto, :CST_ICMS, :CNPJ_Fora, :CNPJ_Dentro, :CPF_Fora,\r\n"
    ":CPF_Dentro, :CST_IPI, :CST_PisCofins, :CFOP_Dentro, :CFOP_Fora, :Pis, :Cofins,\r\n"
    ":Usuario)";
// The old key (x...) names the row being changed.
const char* const kUpdateSql =
    "Update Parametros_Fiscal set Loja = :loja, Origem_Produto = :origem_produto,\r\n"
    "CST_ICMS = :cst_icms, CNPJ_Fora = :cnpj_fora, CNPJ_Dentro = :cnpj_dentro,\r\n"
    "CPF_Fora = :cpf_fora, CPF_Dentro = :cpf_dentro, CST_IPI = :cst_ipi,\r\n"
    "CST_PisCofins = :cst_piscofins, CFOP_Dentro = :cfop_dentro, CFOP_Fora = :CFOP_Fora,\r\n"
    "Pis = :Pis, Cofins = :Cofins, usuario = :usuario\r\n"
    "where loja = :xloja and Origem_Produto = :xOrigem_Produto and cst_icms = :xcst_icms\r\n"
    "and cst_ipi = :xcst_ipi and cst_PisCofins = :xcst_PisCofins";

}  // namespace

// Looks for a row with the same five key values and writes only when there is none. After a save
// the dialog stays open with its fields unchanged and the focus on the store, ready for another
// row; when Write returns false the focus is left alone.
void TfrmFiscal::Insert(const TValues& v) {
    Restart(traGeral);
    QryGeral.Close();
    QryGeral.SQL().Clear();
    QryGeral.SQL().SetText(
        "Select Loja from Parametros_Fiscal\r\n"
        "where Loja = :pLoja and Origem_Produto = :pOrigem_Produto and CST_ICMS = :pCST_ICMS\r\n"
        "and CST_IPI = :pCST_IPI and CST_PISCOFINS = :pCST_PISCOFINS");
    QryGeral.ParamByName("pLoja").SetAsString(v.Loja);
    QryGeral.ParamByName("pOrigem_Produto").SetAsString(v.Origem);
    QryGeral.ParamByName("pCST_ICMS").SetAsString(v.CST_ICMS);
    QryGeral.ParamByName("pCST_IPI").SetAsString(v.CST_IPI);
    QryGeral.ParamByName("pCST_PISCOFINS").SetAsString(v.CST_PisCofins);
    QryGeral.OpenQuery();
    if (QryGeral.RecordCount() > 0) {
        vcl::MessageDlg("Dados já cadastrados", vcl::TMsgDlgType::mtError, vcl::mbOK);
        return;
    }

    if (!Write(kInsertSql, v, nullptr, "Dados Gravado")) return;
    eLoja.SetFocus();
}

// Serves both statements. bindKey is empty for an insert and binds the old key for an update; done
// is the text of the success message. It returns true only after the commit, and an exception from
// ExecQuery skips commit and message alike.
bool TfrmFiscal::Write(const char* sql, const TValues& v,
                       const std::function<void(TInfoIBQuery&)>& bindKey, const char* done) {
    // Ends the transaction that the store list or the duplicate check was read in, so the
    // statement gets one of its own.
    traGeral.SetActive(false);
    traGeral.StartTransaction();
    QryGeral.Close();
    QryGeral.SQL().Clear();
    QryGeral.SQL().SetText(sql);
    if (bindKey) bindKey(QryGeral);
    BindValues(QryGeral, v.Loja, v.Origem, v.CST_ICMS, v.CST_IPI, v.CST_PisCofins, v.CNPJ_Fora,
               v.CNPJ_Dentro, v.CPF_Fora, v.CPF_Dentro, v.CFOP_Dentro, v.CFOP_Fora, v.Pis,
               v.Cofins, HostUserName);
    QryGeral.ExecQuery();
    // Remote mode shows a refused statement itself and raises nothing: no success then.
    if (IsRemote(&DBSuporte) && QryGeral.ExchangeFailed()) return false;
    // Committed before the message box, so no transaction stays open while the box waits for the
    // user.
    traGeral.Commit();
    traGeral.SetActive(false);

    vcl::MessageDlg(done, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
    return true;
}

// When CST_ICMS goes from 10 to 20, cst_icms takes 20 from the fields and xcst_icms takes 10 from
// OldKey; the x keeps the two sets of names apart. The dialog closes after success, because OldKey
// still holds the former key and a second save would search for that.
void TfrmFiscal::Alter(const TValues& v) {
    if (!Write(kUpdateSql, v,
               [this](TInfoIBQuery& q) {
                   q.ParamByName("xloja").SetAsString(OldKey.Loja);
                   q.ParamByName("xOrigem_Produto").SetAsInteger(OldKey.Origem_Produto);
                   q.ParamByName("xcst_icms").SetAsString(OldKey.CST_ICMS);
                   q.ParamByName("xcst_ipi").SetAsString(OldKey.CST_IPI);
                   q.ParamByName("xcst_PisCofins").SetAsString(OldKey.CST_PISCOFINS);
               },
               "Dados Alterado"))
        return;
    Close();
}

void TfrmFiscal::Button1Click(vcl::TControl&) {
    const TValues v = ReadValues();
    if (InsertMode)
        Insert(v);
    else
        Alter(v);
}

}  // namespace vendrola
