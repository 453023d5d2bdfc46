// The create/edit dialog on its own: its look, its keys and its checks.
#include <gtest/gtest.h>

#include "costcentres/FormEditarCentroCusto.h"
#include "platform/ui/headless/DialogDriver.h"
#include "platform/ui/headless/FormDriver.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vcl::headless::TFormDriver;

namespace {

// The dialog is a member, so a new one is built for each test, before SetUp runs. The two drivers
// are shared singletons and have to be reset separately.
class FormEditarCentroCustoTest : public testing::Test {
protected:
    void SetUp() override {
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
    }
    // The same reset runs afterwards, so that no scripted form or recorded message reaches the
    // next test.
    void TearDown() override { SetUp(); }
    TFormEditarCentroCusto d;
};

TEST_F(FormEditarCentroCustoTest, LooksAsDesigned) {
    EXPECT_EQ(d.Caption(), "Criar/Editar Centro de Custo");
    EXPECT_EQ(d.BorderStyle(), vcl::bsToolWindow);
    EXPECT_EQ(d.Position(), vcl::poScreenCenter);
    EXPECT_EQ(d.ClientWidth(), 526);
    EXPECT_EQ(d.ClientHeight(), 151);

    EXPECT_TRUE(d.ECodigo.ReadOnly());
    EXPECT_EQ(d.ECodigo.Color(), vcl::clBtnFace);
    EXPECT_EQ(d.ECodigo.CharCase(), vcl::ecUpperCase);
    EXPECT_EQ(d.ECodigo.MaxLength(), 50);
    EXPECT_EQ(d.EDescricao.CharCase(), vcl::ecUpperCase);
    EXPECT_EQ(d.EDescricao.MaxLength(), 50);
    // The list's text ends each item with a line break, the last one too. Both lists start on
    // their first item, so a new record reads CRÉDITO and SIM unless the user changes it.
    EXPECT_EQ(d.CDebCre.Items().Text(), "CRÉDITO\r\nDÉBITO\r\n");
    EXPECT_EQ(d.CDespesa.Items().Text(), "SIM\r\nNÃO\r\nNT\r\n");
    EXPECT_EQ(d.CDebCre.ItemIndex(), 0);
    EXPECT_EQ(d.CDespesa.ItemIndex(), 0);

    EXPECT_EQ(d.BtOk.Caption(), "OK");
    EXPECT_EQ(d.BtOk.ModalResult(), vcl::mrOk);
    EXPECT_NE(d.BtOk.Glyph(), vcl::bgNone);
    EXPECT_EQ(d.BtCancelar.Caption(), "Cancelar");
    EXPECT_EQ(d.BtCancelar.ModalResult(), vcl::mrCancel);
    EXPECT_TRUE(d.BtCancelar.Cancel());
    // With no default button, Enter is not taken by OK while a field has the focus; that leaves it
    // free to move from field to field.
    EXPECT_FALSE(d.BtOk.Default());
    EXPECT_FALSE(d.BtCancelar.Default());

    // Each label is paired with its field in the order they must appear on screen, which the loop
    // below relies on.
    const std::vector<std::pair<vcl::TLabel*, vcl::TControl*>> rows = {
        {&d.Label1, &d.ECodigo}, {&d.Label2, &d.EDescricao},
        {&d.Label3, &d.CDebCre}, {&d.Label4, &d.CDespesa}};
    const char* captions[] = {"Centro Custo:", "Descrição:", "Déb/Cré:", "Despesa:"};
    // Starts below zero so that a first field placed at 0 would still pass the strict comparison.
    int top = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto [label, field] = rows[i];
        EXPECT_EQ(label->Caption(), captions[i]);
        EXPECT_TRUE(label->Font().Bold());
        EXPECT_EQ(label->Alignment(), vcl::taRightJustify);
        EXPECT_LE(label->Left() + label->Width(), field->Left()) << "label at the field's left";
        EXPECT_GT(field->Top(), top) << "top to bottom";
        top = field->Top();
        EXPECT_LE(field->Left() + field->Width(), d.ClientWidth());
    }
    // Height minus one gives the field's last pixel row, so the bevel may start right at its
    // bottom edge but not overlap it.
    EXPECT_GT(d.Bevel1.Top(), d.CDespesa.Top() + d.CDespesa.Height() - 1);
    EXPECT_GT(d.BtOk.Top(), d.Bevel1.Top());
    EXPECT_LE(d.BtCancelar.Top() + d.BtCancelar.Height(), d.ClientHeight());
    EXPECT_LE(d.BtCancelar.Left() + d.BtCancelar.Width(), d.ClientWidth());

    // The read-only code field comes last, so the focus starts on the description, the first field
    // that can be edited.
    EXPECT_EQ(d.TabOrderList(),
              (std::vector<vcl::TControl*>{&d.EDescricao, &d.CDebCre, &d.CDespesa, &d.BtOk,
                                           &d.BtCancelar, &d.ECodigo}));
}

TEST_F(FormEditarCentroCustoTest, EnterMovesOnAsTabAndThenPressesOk) {
    // The script has to be registered before ShowModal, which runs it while the form is open.
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        EXPECT_EQ(f.ActiveControl(), &d.EDescricao);
        d.EDescricao.TypeText("abc");
        d.EDescricao.PressKey(vcl::vkReturn);
        EXPECT_EQ(d.EDescricao.Text(), "ABC") << "Enter is discarded, letters upper case";
        EXPECT_TRUE(d.CDebCre.Focused());
        d.CDebCre.PressKey(vcl::vkReturn);
        EXPECT_TRUE(d.CDespesa.Focused());
        d.CDespesa.PressKey(vcl::vkReturn);
        EXPECT_TRUE(d.BtOk.Focused());
        // Arriving at OK by Enter only gives it the focus; the form closes on the next Enter.
        EXPECT_TRUE(f.Visible());
        // Tab from Cancelar leads to the code field at the end of the tab order, and Enter there
        // has to wrap round to the start.
        d.BtCancelar.SetFocus();
        d.BtCancelar.PressKey(vcl::vkTab);
        EXPECT_TRUE(d.ECodigo.Focused());
        d.ECodigo.PressKey(vcl::vkReturn);
        EXPECT_TRUE(d.EDescricao.Focused()) << "around to the first";
        // The description still holds ABC and both lists have a selection, so the last Enter
        // passes the checks and closes the form with mrOk.
        d.EDescricao.PressKey(vcl::vkReturn);
        d.CDebCre.PressKey(vcl::vkReturn);
        d.CDespesa.PressKey(vcl::vkReturn);
        d.BtOk.PressKey(vcl::vkReturn);
    });
    EXPECT_EQ(d.ShowModal(), vcl::mrOk);
    EXPECT_TRUE(TDialogDriver::Instance().Messages.empty());
}

TEST_F(FormEditarCentroCustoTest, OkChecksInOrderAndBlanksPass) {
    // Clears the preselected items; otherwise the two list checks could not fail.
    d.CDebCre.SetItemIndex(-1);
    d.CDespesa.SetItemIndex(-1);
    TFormDriver::Instance().Expect([&](vcl::TForm& f) {
        // A failed check shows one message, puts the focus on its field and keeps the form open.
        // The later checks are not reached, so each click reports a single problem.
        d.BtOk.Click();
        EXPECT_TRUE(d.EDescricao.Focused());
        // Three blanks count as filled in: the next click complains about Déb/Cré instead.
        d.EDescricao.TypeText("   ");
        d.BtOk.Click();
        EXPECT_TRUE(d.CDebCre.Focused());
        d.CDebCre.SelectByUser(1);
        d.BtOk.Click();
        EXPECT_TRUE(d.CDespesa.Focused());
        EXPECT_TRUE(f.Visible());
        d.CDespesa.SelectByUser(2);
        d.BtOk.Click();
    });
    EXPECT_EQ(d.ShowModal(), vcl::mrOk);
    const auto& boxes = TDialogDriver::Instance().Messages;
    // Four clicks give three messages, since the last one finds everything filled and closes the
    // form.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Text, "Campo Descrição inválido");
    EXPECT_EQ(boxes[1].Text, "Campo Déb/Cré inválido");
    EXPECT_EQ(boxes[2].Text, "Campo Despesa inválido");
    for (const auto& b : boxes) {
        EXPECT_EQ(b.Type, vcl::TMsgDlgType::mtInformation);
        EXPECT_EQ(b.Buttons, vcl::mbOK);
    }
    // The blanks are kept as typed, not trimmed on the way out.
    EXPECT_EQ(d.EDescricao.Text(), "   ");
}

}  // namespace
