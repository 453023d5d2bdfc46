/*
 * Builds the dialog in code and checks it on the way out. The button's modal result ends ShowModal
 * by way of FormCloseQuery, which can veto the closing and send the user back to a field. The
 * values live only in the controls, so the opener must keep the form alive until it has read them.
 */
#include "costcentres/FormEditarCentroCusto.h"

#include "platform/ui/Dialogs.h"

namespace vendrola {

namespace {

void PlaceLabel(vcl::TLabel& l, const char* caption, int top) {
    l.SetAutoSize(false);
    l.SetAlignment(vcl::taRightJustify);
    l.SetFontStyle(vcl::fsBold);
    l.SetCaption(caption);
    // top is that of the field beside it; the 3 extra pixels bring the text level with the
    // field's. The right edge is at 100, 6 pixels before the fields at 106.
    l.SetBounds(8, top + 3, 92, 14);
}

}  // namespace

TFormEditarCentroCusto::TFormEditarCentroCusto() {
    SetName("FormEditarCentroCusto");
    SetCaption("Criar/Editar Centro de Custo");
    SetBorderStyle(vcl::bsToolWindow);
    SetPosition(vcl::poScreenCenter);
    SetClientSize(526, 151);

    PlaceLabel(Label1, "Centro Custo:", 10);
    PlaceLabel(Label2, "Descrição:", 37);
    PlaceLabel(Label3, "Déb/Cré:", 64);
    PlaceLabel(Label4, "Despesa:", 91);
    Label1.SetName("Label1");
    Label2.SetName("Label2");
    Label3.SetName("Label3");
    Label4.SetName("Label4");
    Label1.FocusControlTarget = &ECodigo;
    Label2.FocusControlTarget = &EDescricao;
    Label3.FocusControlTarget = &CDebCre;
    Label4.FocusControlTarget = &CDespesa;

    ECodigo.SetName("ECodigo");
    ECodigo.SetBounds(106, 10, 190, 21);
    // Blocks typing only; the opener still sets the code through SetText.
    ECodigo.SetReadOnly(true);
    ECodigo.SetColor(vcl::clBtnFace);
    ECodigo.SetCharCase(vcl::ecUpperCase);
    ECodigo.SetMaxLength(50);

    EDescricao.SetName("EDescricao");
    EDescricao.SetBounds(106, 37, 410, 21);
    EDescricao.SetCharCase(vcl::ecUpperCase);
    EDescricao.SetMaxLength(50);

    CDebCre.SetName("CDebCre");
    CDebCre.SetBounds(106, 64, 145, 21);
    // The item texts are themselves what the page writes to the table and looks up again on
    // editing, so rewording one leaves rows stored with the old text without a match.
    CDebCre.Items().Add("CRÉDITO");
    CDebCre.Items().Add("DÉBITO");
    CDebCre.SetItemIndex(0);

    CDespesa.SetName("CDespesa");
    CDespesa.SetBounds(106, 91, 145, 21);
    CDespesa.Items().Add("SIM");
    CDespesa.Items().Add("NÃO");
    CDespesa.Items().Add("NT");
    CDespesa.SetItemIndex(0);

    Bevel1.SetName("Bevel1");
    Bevel1.SetShape(vcl::bsTopLine);
    Bevel1.SetBounds(8, 117, 510, 2);

    BtOk.SetName("BtOk");
    BtOk.SetCaption("OK");
    BtOk.SetGlyph(vcl::bgOk);
    BtOk.SetModalResult(vcl::mrOk);
    BtOk.SetBounds(352, 122, 80, 25);

    BtCancelar.SetName("BtCancelar");
    BtCancelar.SetCaption("Cancelar");
    BtCancelar.SetGlyph(vcl::bgCancel);
    BtCancelar.SetModalResult(vcl::mrCancel);
    BtCancelar.SetCancel(true);
    BtCancelar.SetBounds(436, 122, 82, 25);

    EDescricao.SetTabOrder(0);
    CDebCre.SetTabOrder(1);
    CDespesa.SetTabOrder(2);
    BtOk.SetTabOrder(3);
    BtCancelar.SetTabOrder(4);
    // Last in the tab order although it is the top field, since there is nothing to type in it.
    ECodigo.SetTabOrder(5);
    SetActiveControl(&EDescricao);

    auto keyPress = [this](vcl::TControl& s, char& k) { EDescricaoKeyPress(s, k); };
    EDescricao.OnKeyPress = keyPress;
    CDebCre.OnKeyPress = keyPress;
    CDespesa.OnKeyPress = keyPress;
    ECodigo.OnKeyPress = keyPress;
    OnCloseQuery = [this](vcl::TForm& f, bool& can) { FormCloseQuery(f, can); };
}

TFormEditarCentroCusto::~TFormEditarCentroCusto() = default;

void TFormEditarCentroCusto::FormCloseQuery(vcl::TForm&, bool& canClose) {
    if (ModalResult() != vcl::mrOk) return;
    // Reports one problem at a time: the first bad field gets the message and the focus, and the
    // dialog stays open.
    auto refuse = [&](const char* msg, vcl::TControl& field) {
        vcl::MessageDlg(msg, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
        field.SetFocus();
        canClose = false;
    };
    if (EDescricao.Text().empty()) {
        refuse("Campo Descrição inválido", EDescricao);
    } else if (CDebCre.ItemIndex() < 0) {
        // The constructor selects item 0, so -1 arises when the opener loaded a stored value that
        // is not in the list.
        refuse("Campo Déb/Cré inválido", CDebCre);
    } else if (CDespesa.ItemIndex() < 0) {
        refuse("Campo Despesa inválido", CDespesa);
    }
}

void TFormEditarCentroCusto::EDescricaoKeyPress(vcl::TControl& sender, char& key) {
    if (key != '\r') return;
    SelectNext(&sender, true);
    // A zero key tells the control that the character is used up, so Enter has no further effect
    // in the field.
    key = 0;
}

}  // namespace vendrola
