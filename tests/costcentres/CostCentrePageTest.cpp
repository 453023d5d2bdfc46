// The cost-centre page as a clerk uses it, on a real Firebird support database: directly
// (embedded), and in remote mode through the real SQL web server in front of a database on the
// local server. Both modes must show and store the same things.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "costcentres/CostCentrePage.h"
#include "costcentres/FormEditarCentroCusto.h"
#include "data/InfoIBDatabase.h"
#include "platform/sys/SysUtils.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "platform/ui/headless/FormDriver.h"
#include "tests/costcentres/TreeDump.h"
#include "tests/support/SupportModes.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vcl::headless::TFormDriver;
using vendrola::test::Dump;
using vendrola::test::Mode;
using vendrola::test::ModeName;
using vendrola::test::TempDatabase;

namespace {

// Reads in binary mode, so CR LF pairs and single Windows-1252 bytes reach the comparison
// unchanged. A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Two connections meet in this fixture: the page works through DBSuporte, while the test writes
// and reads rows through db. A check on Table() therefore sees what was really stored, and a check
// on Lista sees what the page shows.
class CostCentrePageTest : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        // Both drivers are singletons that outlive a test. They are reset here and again in
        // TearDown, so recorded messages and expected dialogs do not pass from one test to the
        // next.
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
        vcl::SetDialogBackend(nullptr);
        FDir = test::MakeTempFolder("/tmp/vendrola_cc_XXXXXX");
        ASSERT_FALSE(FDir.empty());
        db = test::DatabaseFor(GetParam());
        // A fatal failure inside a helper ends just the helper. This wrapper makes it end SetUp as
        // well, before anything connects with incomplete settings.
        ASSERT_NO_FATAL_FAILURE(test::WriteModeSettings(GetParam(), FDir + "/drive_c"));
        db->CreateSupportSchema();
        // The test gives up its own attachment as soon as its work is done, here as in Seed and
        // Table, so it holds none while the page works.
        db->Detach();

        pages.SetParent(&form);
        pages.SetBounds(0, 0, 800, 560);
        sheet.SetPageControl(&pages);
        DBSuporte.AlwaysConnected = true;
        DBSuporte.DatabaseName = db->DatabaseName();
        DBSuporte.Params.Add("user_name=" + db->User());
        DBSuporte.Params.Add("password=" + db->Password());
        DBSuporte.SetConnected(true);
        page = std::make_unique<TCostCentrePage>(sheet, DBSuporte);
    }

    void TearDown() override {
        // The page is built on sheet and DBSuporte, so it has to go before them.
        page.reset();
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
        test::RemoveModeSettings(FDir);
    }

    // Rows as another program would have written them.
    void Seed(const std::vector<std::vector<std::string>>& rows) {
        // Each row gives up to four values in column order, and the ones left out become null:
        // {"01", "ADM"} inserts '01', 'ADM', null, null. An empty string counts as given and is
        // not turned into null. Rows are added to those already there, so a test that wants a
        // fresh table deletes first.
        for (const auto& r : rows) {
            std::string sql = "insert into Centro_Custos (Codigo, Descricao, Deb_Cre, Despesa) values (";
            for (size_t i = 0; i < 4; ++i) {
                if (i) sql += ", ";
                sql += i < r.size() ? QuotedSQLString(r[i]) : "null";
            }
            db->Exec(sql + ")");
        }
        db->Detach();
    }
    // Sorted by code, which fixes the index the tests use with at(): for 01, 02, 03, 03.001 and 04
    // the last row is at(4).
    std::vector<test::Row> Table() {
        auto rows = db->Rows("select Codigo, Descricao, Deb_Cre, Despesa from Centro_Custos order by Codigo");
        db->Detach();
        return rows;
    }
    // GetNext walks the whole tree, children of collapsed nodes included. The first node whose
    // complete label matches wins; null means there is none.
    vcl::TTreeNode* NodeLabelled(const std::string& label) {
        for (auto* n = page->Lista.Items().GetFirstNode(); n; n = n->GetNext())
            if (n->Text() == label) return n;
        return nullptr;
    }
    void Select(const std::string& label) {
        vcl::TTreeNode* n = NodeLabelled(label);
        // The assertion leaves just this helper. The calling test goes on with the former
        // selection, so the first failure reported is the one to look at.
        ASSERT_NE(n, nullptr) << label;
        page->Lista.SetSelected(n);
    }
    std::vector<vcl::headless::TRecordedMessage>& Boxes() { return TDialogDriver::Instance().Messages; }
    // Answers the next dialog with the handler, which gets the dialog object.
    void ExpectDialog(std::function<void(TFormEditarCentroCusto&)> h) {
        // The handler is copied because it runs later, inside the Click that opens the dialog.
        // ExpectDialog must therefore be called before that Click.
        TFormDriver::Instance().Expect([h](vcl::TForm& f) {
            // The cast checks the kind of form as well: another form opening in its place fails
            // the test here.
            auto* d = dynamic_cast<TFormEditarCentroCusto*>(&f);
            ASSERT_NE(d, nullptr);
            h(*d);
        });
    }

    std::string FDir;
    std::unique_ptr<TempDatabase> db;
    vcl::TForm form;
    vcl::TPageControl pages;
    vcl::TTabSheet sheet;
    TInfoIBDatabase DBSuporte;
    std::unique_ptr<TCostCentrePage> page;
};

// Row lists and the tree "Atualizar" shows for them.
TEST_P(CostCentrePageTest, AtualizarBuildsTheTreeFromTheCodes) {
    // Builds one code per level, each the parent of the next: 01, 01.001, 01.001.001 and so on.
    // Level 13 is 2 + 12 * 4 = 50 characters long, which just fits the size of 50 declared for the
    // CODIGO field.
    std::string chain = "01";
    std::vector<std::vector<std::string>> deep = {{"01", "L1"}};
    for (int level = 2; level <= 13; ++level) {
        chain += ".001";
        deep.push_back({chain, "L" + std::to_string(level)});
    }
    // The expected tree stops at level 12 although 13 rows are seeded. Level 1 adds ">01 - L1|"
    // and level 2 adds ">>01.001 - L2|".
    std::string deepTree = "CENTRO DE CUSTOS|";
    for (int level = 1; level <= 12; ++level)
        deepTree += std::string(level, '>') + deep[level - 1][0] + " - L" + std::to_string(level) + "|";

    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> rows;
        std::string tree;
    };
    // In the dumps each node ends with "|" and has one ">" per step below the first level. The
    // depth of a node comes from the number of groups in its code: 02.001.001 has three, so
    // without a 02.001 it goes under 01.001, the second-level node read last, and not under 02. A
    // second-level code with no top-level node before it lands beside the root.
    const std::vector<Case> cases = {
        {"empty table", {}, "CENTRO DE CUSTOS|"},
        {"parents present",
         {{"01", "ADM"}, {"01.001", "RH"}, {"01.001.001", "FOLHA"}, {"01.002", "TI"}, {"02", "VENDAS"}},
         "CENTRO DE CUSTOS|>01 - ADM|>>01.001 - RH|>>>01.001.001 - FOLHA|>>01.002 - TI|>02 - VENDAS|"},
        {"missing parent hangs under the latest node of the level above",
         {{"01", "A"}, {"01.001", "B"}, {"02", "C"}, {"02.001.001", "D"}},
         "CENTRO DE CUSTOS|>01 - A|>>01.001 - B|>>>02.001.001 - D|>02 - C|"},
        {"no top-level code before", {{"01.001", "SOLTO"}}, "CENTRO DE CUSTOS|01.001 - SOLTO|"},
        {"twelve levels shown, thirteen left out", deep, deepTree},
        {"a name longer than the declared 30 characters is shown whole",
         {{"01", "CENTRO DE CUSTO COM UM NOME BEM MAIS LONGO QUE 30"}},
         "CENTRO DE CUSTOS|>01 - CENTRO DE CUSTO COM UM NOME BEM MAIS LONGO QUE 30|"},
        {"separator inside the name, accents kept",
         {{"01", "ADM - SEDE - AÇÃO"}, {"01.001", ""}},
         "CENTRO DE CUSTOS|>01 - ADM - SEDE - AÇÃO|>>01.001 - |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one page, so each reload must also clear away the tree of the case
        // before.
        db->Exec("delete from Centro_Custos");
        Seed(c.rows);
        page->BtAtualizar.Click();
        // The text after << is evaluated only when the check fails, so Boxes()[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
        EXPECT_EQ(Dump(page->Lista), c.tree);
        EXPECT_EQ(page->Lista.Selected(), nullptr);
        // After "Atualizar" the tree is fully open: a node with children is expanded and a leaf is
        // not.
        for (auto* n = page->Lista.Items().GetFirstNode(); n; n = n->GetNext())
            EXPECT_EQ(n->Expanded(), n->HasChildren()) << n->Text();
        // The query is left behind its last row, which also holds for the empty table.
        EXPECT_TRUE(page->Qry_CC.Eof());
    }
}

TEST_P(CostCentrePageTest, LoadLeavesTheTreeCollapsedAndTheButtonsExpandCollapseAndReload) {
    Seed({{"01", "ADM"}, {"01.001", "RH"}, {"02", "VENDAS"}});
    page->LoadCostCentrePage();
    EXPECT_EQ(Dump(page->Lista), "CENTRO DE CUSTOS|>01 - ADM|>>01.001 - RH|>02 - VENDAS|");
    auto* root = page->Lista.Items().GetFirstNode();
    EXPECT_FALSE(root->Expanded()) << "only the root shows after start-up";
    // Counts rows, so the root is not among them; Items().Count() further down includes it.
    EXPECT_EQ(page->Qry_CC.RecordCount(), 3);
    EXPECT_EQ(page->Qry_CC.FieldByName("CODIGO").DisplayLabel(), "Código");
    EXPECT_EQ(page->Qry_CC.FieldByName("DESCRICAO").DisplayLabel(), "Descrição");

    page->BtExpandir.Click();
    EXPECT_TRUE(root->Expanded());
    EXPECT_TRUE(root->Item(0)->Expanded());
    page->BtRecolher.Click();
    // The nodes below the root must be collapsed too, not just hidden by a collapsed root.
    for (auto* n = root; n; n = n->GetNext()) EXPECT_FALSE(n->Expanded()) << n->Text();

    // Rows written elsewhere appear only with "Atualizar", in code order, selection gone.
    page->Lista.SetSelected(root->Item(1));
    // 01.000 sorts between 01 and 01.001. A reload that merely appended new rows would put it in
    // the wrong place.
    Seed({{"01.000", "PRIMEIRO"}, {"03", "NOVO"}});
    // Still the root plus the three rows loaded at first.
    EXPECT_EQ(page->Lista.Items().Count(), 4);
    page->BtAtualizar.Click();
    EXPECT_EQ(Dump(page->Lista),
              "CENTRO DE CUSTOS|>01 - ADM|>>01.000 - PRIMEIRO|>>01.001 - RH|>02 - VENDAS|>03 - NOVO|");
    EXPECT_EQ(page->Lista.Selected(), nullptr);
    // The first node is fetched again instead of using root, because the reload has rebuilt the
    // nodes.
    EXPECT_TRUE(page->Lista.Items().GetFirstNode()->Expanded());
    EXPECT_TRUE(Boxes().empty());
}

// A reload that fails shows the database's error once and leaves the old tree.
TEST_P(CostCentrePageTest, AFailedReloadKeepsTheOldTree) {
    Seed({{"01", "ADM"}});
    page->BtAtualizar.Click();
    const std::string before = Dump(page->Lista);
    // The page lets go of the database before the table is dropped. The click must then connect
    // again by itself: the error names the table, so the query did reach the database.
    DBSuporte.SetConnected(false);
    db->Exec("drop table Centro_Custos");
    db->Detach();
    page->BtAtualizar.Click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
    // Firebird stores unquoted names in capitals, hence the spelling in its message.
    EXPECT_NE(Boxes()[0].Text.find("CENTRO_CUSTOS"), std::string::npos) << Boxes()[0].Text;
    EXPECT_EQ(Dump(page->Lista), before);
}

TEST_P(CostCentrePageTest, SalvarWritesTheWholeTreeTabIndentedInWindows1252) {
    Seed({{"01", "ADMINISTRAÇÃO"}, {"01.001", "RH"}, {"01.001.001", "FOLHA"}, {"02", "VENDAS"}});
    page->LoadCostCentrePage();  // collapsed nodes are written too
    const std::string file = FDir + "/centros.txt";
    // Longer than the text that replaces it, 500 bytes against 91, so a file that was not
    // truncated would show leftover characters. The temporary stream is closed at the end of the
    // statement, before the page writes.
    std::ofstream(file, std::ios::binary) << std::string(500, 'x');
    auto& dialogs = TDialogDriver::Instance();
    // Plays the user in the save dialog: it fills in the name and returns true for OK. The page
    // must offer no filter and no default extension.
    dialogs.OnSaveDialog = [&](const vcl::TFileDialogOptions& o, std::string& name) {
        EXPECT_EQ(o.Filter, "");
        EXPECT_EQ(o.DefaultExt, "");
        name = file;
        return true;
    };
    page->BtSalvar.Click();
    EXPECT_TRUE(Boxes().empty()) << "no question before replacing";
    // C7 and C3 are Ç and Ã in Windows-1252, one byte each where UTF-8 takes two. The O after them
    // is no hex digit, so the escape ends there; a letter from A to F would be read as part of it.
    const std::string expected =
        "CENTRO DE CUSTOS\r\n\t01 - ADMINISTRA\xC7\xC3O\r\n\t\t01.001 - RH\r\n"
        "\t\t\t01.001.001 - FOLHA\r\n\t02 - VENDAS\r\n";
    EXPECT_EQ(ReadBytes(file), expected);

    // A top-level node beside the root has no TAB either.
    Seed({{"00.001", "SOLTO"}});
    // Seed only adds rows, so the four earlier ones are removed by hand.
    db->Exec("delete from Centro_Custos where Codigo <> '00.001'");
    page->BtAtualizar.Click();
    page->BtSalvar.Click();
    EXPECT_EQ(ReadBytes(file), "CENTRO DE CUSTOS\r\n00.001 - SOLTO\r\n");

    db->Exec("delete from Centro_Custos");
    page->BtAtualizar.Click();
    page->BtSalvar.Click();
    EXPECT_EQ(ReadBytes(file), "CENTRO DE CUSTOS\r\n");

    // Cancelled: nothing written.
    dialogs.OnSaveDialog = [](const vcl::TFileDialogOptions&, std::string&) { return false; };
    // Removed first, so that a file found afterwards could only come from the cancelled save.
    std::filesystem::remove(file);
    page->BtSalvar.Click();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(Boxes().empty());

    // A file that cannot be created: the platform's error, once.
    dialogs.OnSaveDialog = [&](const vcl::TFileDialogOptions&, std::string& name) {
        name = FDir + "/no/such/folder/x.txt";
        return true;
    };
    page->BtSalvar.Click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
    EXPECT_NE(Boxes()[0].Text.find("x.txt"), std::string::npos) << Boxes()[0].Text;
}

TEST_P(CostCentrePageTest, CopiarShowsTheSelectedLabelAndChangesNothing) {
    Seed({{"01", "ADM - SEDE"}});
    page->BtAtualizar.Click();
    auto& dialogs = TDialogDriver::Instance();
    // Acts as a user who changes the text and confirms it. The page must ignore the answer, which
    // the unchanged tree below proves.
    dialogs.OnInput = [](const vcl::headless::TRecordedInput&, std::string& v) {
        v = "outra coisa";
        return true;
    };
    page->BtCopiar.Click();
    EXPECT_TRUE(dialogs.Inputs.empty()) << "nothing selected: nothing happens";

    // The root can be copied like a cost centre, whereas "Editar" refuses it.
    Select("CENTRO DE CUSTOS");
    page->BtCopiar.Click();
    Select("01 - ADM - SEDE");
    page->BtCopiar.Click();
    ASSERT_EQ(dialogs.Inputs.size(), 2u);
    for (const auto& in : dialogs.Inputs) {
        EXPECT_EQ(in.Caption, "Centro de Custo");
        EXPECT_EQ(in.Prompt, "Centro de Custo Selecionado");
    }
    EXPECT_EQ(dialogs.Inputs[0].Default, "CENTRO DE CUSTOS");
    EXPECT_EQ(dialogs.Inputs[1].Default, "01 - ADM - SEDE");
    EXPECT_EQ(Dump(page->Lista), "CENTRO DE CUSTOS|>01 - ADM - SEDE|");
    EXPECT_TRUE(Boxes().empty());
}

TEST_P(CostCentrePageTest, InserirProposesTheNextCodeValidatesAndAppendsTheNode) {
    Seed({{"01", "ADM"}, {"02", "VENDAS"}, {"03", "FABRICA"}, {"03.001", "LINHA"}});
    page->LoadCostCentrePage();
    page->BtInserir.Click();  // nothing selected: nothing happens
    EXPECT_TRUE(TFormDriver::Instance().Shown.empty());

    Select("CENTRO DE CUSTOS");
    ExpectDialog([&](TFormEditarCentroCusto& d) {
        // The number is the count of children plus one: the root has 01, 02 and 03, so 04 follows.
        // Top-level numbers have two digits, the groups below them three.
        EXPECT_EQ(d.ECodigo.Text(), "04");
        EXPECT_TRUE(d.EDescricao.Focused());
        EXPECT_EQ(d.EDescricao.Text(), "");
        EXPECT_EQ(d.CDebCre.Text(), "CRÉDITO");
        EXPECT_EQ(d.CDespesa.Text(), "SIM");
        // A refused OK shows the message, puts the focus on the field and leaves ModalResult at
        // mrNone. The dialog stays open, so the same handler can fill in the fields and press OK
        // again.
        d.BtOk.Click();  // no name
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].Text, "Campo Descrição inválido");
        EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtInformation);
        EXPECT_EQ(d.ModalResult(), vcl::mrNone);
        EXPECT_TRUE(d.EDescricao.Focused());
        d.EDescricao.TypeText("manutenção");
        // Index 0 is CRÉDITO and 1 is DÉBITO; in CDespesa 0 is SIM, 1 is NÃO and 2 is NT.
        d.CDebCre.SelectByUser(1);
        d.CDespesa.SelectByUser(1);
        d.BtOk.Click();
    });
    page->BtInserir.Click();
    // The one message is still that of the missing name; saving added none.
    ASSERT_EQ(Boxes().size(), 1u) << Boxes().back().Text;
    // The name was typed in small letters and is stored in capitals, accents included.
    EXPECT_EQ(Table().at(4), (test::Row{"04", "MANUTENÇÃO", "DÉBITO", "NÃO"}));
    auto* root = page->Lista.Items().GetFirstNode();
    EXPECT_EQ(root->GetLastChild()->Text(), "04 - MANUTENÇÃO");
    // The selection stays on the parent, not on the new node, and inserting does not open a
    // collapsed parent.
    EXPECT_EQ(page->Lista.Selected(), root);
    EXPECT_FALSE(root->Expanded());
    EXPECT_EQ(page->Qry_CC.RecordCount(), 5) << "the list is reloaded";

    // Below a node without children; the new node goes last whatever its code.
    Boxes().clear();
    Select("01 - ADM");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        EXPECT_EQ(d.ECodigo.Text(), "01.001");
        d.EDescricao.TypeText("pessoal");
        d.BtOk.Click();
    });
    page->BtInserir.Click();
    Select("03.001 - LINHA");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        // One level down the parent's code is kept and a three-digit group added, starting at 001.
        EXPECT_EQ(d.ECodigo.Text(), "03.001.001");
        d.EDescricao.TypeText("turno");
        d.BtOk.Click();
    });
    page->BtInserir.Click();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Dump(page->Lista),
              "CENTRO DE CUSTOS|>01 - ADM|>>01.001 - PESSOAL|>02 - VENDAS|>03 - FABRICA|"
              ">>03.001 - LINHA|>>>03.001.001 - TURNO|>04 - MANUTENÇÃO|");
    EXPECT_EQ(Table().size(), 7u);
    // The two lists were not touched in this dialog, so their preset values are stored.
    EXPECT_EQ(Table().at(1), (test::Row{"01.001", "PESSOAL", "CRÉDITO", "SIM"}));
}

TEST_P(CostCentrePageTest, CancelWritesNothing) {
    Seed({{"01", "ADM", "CRÉDITO", "SIM"}});
    page->BtAtualizar.Click();
    // The rows and the tree are recorded before the dialogs, so that any write or relabelling
    // shows as a difference.
    const auto table = Table();
    const std::string tree = Dump(page->Lista);
    Select("01 - ADM");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        d.EDescricao.TypeText("x");
        d.BtCancelar.Click();
    });
    page->BtInserir.Click();
    // Leaves the fields in a state that OK would refuse, to show that Escape skips the checks.
    ExpectDialog([](TFormEditarCentroCusto& d) {
        d.EDescricao.SetText("");
        d.CDespesa.SetItemIndex(-1);
        d.EDescricao.PressKey(vcl::vkEscape);  // no checks on the way out
    });
    page->BtEditar.Click();
    // The handler returns without pressing a button, which counts as closing the window. The
    // changed name must be dropped.
    ExpectDialog([](TFormEditarCentroCusto& d) { d.EDescricao.SetText("OUTRO"); });  // close box
    page->BtEditar.Click();
    // Proves that three dialogs did open; without this the unchanged table would say little.
    EXPECT_EQ(TFormDriver::Instance().Shown.size(), 3u);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_EQ(Table(), table);
    EXPECT_EQ(Dump(page->Lista), tree);
}

TEST_P(CostCentrePageTest, EditarLooksUpTheRowStoresTheChangeAndRelabelsTheNode) {
    // Values in small letters stand for rows written elsewhere. The dialog shows them in capitals
    // and still finds the matching entries in its lists.
    Seed({{"01", "adm", "crédito", "nt"},
          {"01.001", "RH"},
          {"02'X", "ASPAS", "DÉBITO", "NÃO"}});
    page->BtAtualizar.Click();
    page->BtEditar.Click();  // nothing selected
    Select("CENTRO DE CUSTOS");
    page->BtEditar.Click();
    // One message for two clicks: without a selection "Editar" stays silent, and on the root it
    // complains.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "Centro de Custos inválido...");
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
    EXPECT_TRUE(TFormDriver::Instance().Shown.empty());
    Boxes().clear();

    Select("01 - adm");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        EXPECT_EQ(d.ECodigo.Text(), "01");
        EXPECT_EQ(d.EDescricao.Text(), "ADM");
        EXPECT_EQ(d.CDebCre.Text(), "CRÉDITO") << "lower-case accents still match";
        EXPECT_EQ(d.CDespesa.Text(), "NT");
        // Typing replaces the selected text. Without SelectAll it is added at the end, as further
        // down where " 2" turns ASPAS into ASPAS 2.
        d.EDescricao.SelectAll();
        d.EDescricao.TypeText("administração");
        d.CDebCre.SelectByUser(1);
        d.BtOk.Click();
    });
    page->BtEditar.Click();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    // Saving writes all the edited fields back, so nt becomes NT although nobody touched that
    // list.
    EXPECT_EQ(Table().at(0), (test::Row{"01", "ADMINISTRAÇÃO", "DÉBITO", "NT"}));
    // The node is relabelled in place: it keeps its child and its selection, and no reload is
    // needed.
    EXPECT_EQ(Dump(page->Lista),
              "CENTRO DE CUSTOS|>01 - ADMINISTRAÇÃO|>>01.001 - RH|>02'X - ASPAS|");
    EXPECT_EQ(page->Lista.Selected()->Text(), "01 - ADMINISTRAÇÃO");

    // Null classifications show empty lists, and OK asks for them in order.
    Select("01.001 - RH");
    ExpectDialog([&](TFormEditarCentroCusto& d) {
        EXPECT_EQ(d.CDebCre.ItemIndex(), -1);
        EXPECT_EQ(d.CDespesa.ItemIndex(), -1);
        // OK is pressed three times. The first stops at Déb/Cré, the second at Despesa, and the
        // third saves, which makes two messages.
        d.BtOk.Click();
        EXPECT_TRUE(d.CDebCre.Focused());
        d.CDebCre.SelectByUser(0);
        d.BtOk.Click();
        EXPECT_TRUE(d.CDespesa.Focused());
        d.CDespesa.SelectByUser(2);
        d.BtOk.Click();
    });
    page->BtEditar.Click();
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].Text, "Campo Déb/Cré inválido");
    EXPECT_EQ(Boxes()[1].Text, "Campo Despesa inválido");
    EXPECT_EQ(Table().at(1), (test::Row{"01.001", "RH", "CRÉDITO", "NT"}));
    Boxes().clear();

    // A quote in the code is a quote of the literal, not of the statement.
    Select("02'X - ASPAS");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        EXPECT_EQ(d.EDescricao.Text(), "ASPAS");
        EXPECT_EQ(d.CDespesa.Text(), "NÃO");
        d.EDescricao.TypeText(" 2");
        d.BtOk.Click();
    });
    page->BtEditar.Click();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    EXPECT_EQ(Table().at(2), (test::Row{"02'X", "ASPAS 2", "DÉBITO", "NÃO"}));
}

// The proposed code may already exist: the table refuses it, the error shows once, nothing is
// written, and the next operation works normally.
TEST_P(CostCentrePageTest, ADuplicateCodeShowsTheDatabaseErrorOnceAndChangesNothing) {
    Seed({{"01", "ADM"}, {"01.001", "RH"}, {"01.003", "TI", "DÉBITO", "NT"}});
    page->BtAtualizar.Click();
    const auto table = Table();
    const std::string tree = Dump(page->Lista);
    Select("01 - ADM");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        // 01 has two children, so the proposal is number 3, although the gap is at 002 and 01.003
        // is taken.
        EXPECT_EQ(d.ECodigo.Text(), "01.003");
        d.EDescricao.TypeText("duplicado");
        d.BtOk.Click();
    });
    page->BtInserir.Click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtError);
    EXPECT_NE(Boxes()[0].Text.find("PRIMARY or UNIQUE KEY"), std::string::npos) << Boxes()[0].Text;
    EXPECT_EQ(Table(), table);
    // A refused insert must leave no node behind, so the tree may gain one only after the row is
    // stored.
    EXPECT_EQ(Dump(page->Lista), tree);
    Boxes().clear();

    Select("CENTRO DE CUSTOS");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        d.EDescricao.TypeText("depois");
        d.BtOk.Click();
    });
    page->BtInserir.Click();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    // The three seeded rows plus the new one. The root had a single child, 01, so the proposal was
    // 02, which sorts last, at index 3.
    EXPECT_EQ(Table().size(), 4u);
    EXPECT_EQ(Table().at(3), (test::Row{"02", "DEPOIS", "CRÉDITO", "SIM"}));
}

// Below a 12-level node the new cost centre is stored and shown at once, and left out of the
// rebuilt tree.
TEST_P(CostCentrePageTest, ACentreBelowTheTwelfthLevelIsStoredButNotRebuilt) {
    std::vector<std::vector<std::string>> rows;
    std::string code = "01";
    rows.push_back({code, "L"});
    // The += both lengthens code and yields the new value for the row. After eleven rounds code
    // holds the level-12 code, 2 + 11 * 4 = 46 characters, and the tests below build on it.
    for (int level = 2; level <= 12; ++level) rows.push_back({code += ".001", "L"});
    Seed(rows);
    page->BtAtualizar.Click();
    Select(code + " - L");
    ExpectDialog([](TFormEditarCentroCusto& d) {
        d.EDescricao.TypeText("fundo");
        d.BtOk.Click();
    });
    page->BtInserir.Click();
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    // Inserting appends the node directly under the selected one, so the limit of twelve levels
    // does not apply until the tree is rebuilt.
    EXPECT_NE(NodeLabelled(code + ".001 - FUNDO"), nullptr);
    EXPECT_EQ(Table().size(), 13u);
    page->BtAtualizar.Click();
    EXPECT_EQ(NodeLabelled(code + ".001 - FUNDO"), nullptr);
    // The same number as the rows above but a different sum: the root plus twelve levels, without
    // the thirteenth.
    EXPECT_EQ(page->Lista.Items().Count(), 13);
}

// Runs each TEST_P above once per mode, with ModeName supplying the suffix of the test's name. The
// plain TESTs below run once.
INSTANTIATE_TEST_SUITE_P(BothModes, CostCentrePageTest,
                         testing::Values(Mode::Direct, Mode::Remote), ModeName);

// ---------------------------------------------------------------------------------------------

TEST(CostCentrePage, LayoutAndSettingsOfTheControls) {
    vcl::TForm form;
    vcl::TPageControl pages(&form);
    pages.SetBounds(0, 0, 900, 500);
    vcl::TTabSheet sheet(&pages);
    // Stays unconnected: building the page, its layout and its field definitions need no database.
    TInfoIBDatabase db;
    TCostCentrePage page(sheet, db);

    EXPECT_EQ(page.Lista.Font().Name, "Segoe UI");
    EXPECT_EQ(page.Lista.Font().Size, 8);
    EXPECT_EQ(page.Lista.Indent(), 19);
    EXPECT_TRUE(page.Lista.ReadOnly);
    EXPECT_TRUE(page.Lista.HideSelection());
    EXPECT_EQ(page.Lista.Align(), vcl::alClient);
    EXPECT_EQ(page.eBarra.Align(), vcl::alBottom);
    EXPECT_EQ(page.eBarra.Style(), vcl::psOffice2007Luna);
    EXPECT_EQ(page.Lista.Top(), 0);
    // Together the list and the bar fill the sheet, with no gap and no overlap.
    EXPECT_EQ(page.Lista.Height() + page.eBarra.Height(), sheet.ClientHeight());
    EXPECT_EQ(page.eBarra.Width(), sheet.ClientWidth());

    EXPECT_EQ(page.Label1.Caption(), "  PS: Não utilizar acentos no Centro de Custos");
    EXPECT_TRUE(page.Label1.Font().Bold());
    EXPECT_EQ(page.Label1.Font().Color, page.eBarra.TextColor());
    EXPECT_EQ(page.Label1.Left(), 0);

    // Listed from right to left as they stand on the bar. The same order is expected for the Tab
    // key, so moving a button affects both checks.
    const std::vector<std::pair<vcl::TButton*, const char*>> buttons = {
        {&page.BtAtualizar, "Atualizar"}, {&page.BtRecolher, "Recolher"},
        {&page.BtExpandir, "Expandir"},   {&page.BtEditar, "Editar"},
        {&page.BtInserir, "Inserir"},     {&page.BtSalvar, "Salvar"},
        {&page.BtCopiar, "Copiar"},
    };
    // Walks from the right edge to the left, each button becoming the edge for the next. A gap of
    // 0 to 7 pixels is allowed: with right at 900 a button must end between 893 and 900. The last
    // button must also clear the label.
    auto checkPlaces = [&] {
        int right = page.eBarra.ClientWidth();
        for (size_t i = 0; i < buttons.size(); ++i) {
            vcl::TButton& b = *buttons[i].first;
            SCOPED_TRACE(buttons[i].second);
            EXPECT_EQ(b.Width(), 78);
            EXPECT_LT(b.Left() + b.Width(), right + 1);
            EXPECT_GT(b.Left() + b.Width(), right - 8);
            EXPECT_GE(b.Top(), 0);
            EXPECT_LE(b.Top() + b.Height(), page.eBarra.Height());
            right = b.Left();
        }
        EXPECT_GT(page.BtCopiar.Left(), page.Label1.Left() + page.Label1.Width());
    };
    checkPlaces();
    const int before = page.BtAtualizar.Left();
    pages.SetBounds(0, 0, 1100, 500);
    // The page control grows from 900 to 1100, so the button moves by the same 200.
    EXPECT_EQ(page.BtAtualizar.Left(), before + 200) << "anchored to the right edge";
    checkPlaces();

    std::vector<vcl::TControl*> tabs;
    for (vcl::TControl* c : page.eBarra.TabList())
        if (c->IsFocusable()) tabs.push_back(c);
    // Fatal on purpose, because the loop below uses the index of buttons on tabs.
    ASSERT_EQ(tabs.size(), buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(tabs[i], buttons[i].first) << i;
        EXPECT_EQ(buttons[i].first->Caption(), buttons[i].second);
        EXPECT_NE(buttons[i].first->Glyph(), vcl::bgNone);
    }
    EXPECT_EQ(page.BtRecolher.Hint, "Recolhe Árvore");
    EXPECT_EQ(page.BtExpandir.Hint, "Expande Árvore");
    EXPECT_FALSE(page.BtExpandir.ShowHint);

    // The text of a string list ends each line with CR LF, the last one included.
    EXPECT_EQ(page.Qry_CC.SQL().Text(), "Select Codigo, Descricao From Centro_Custos\r\nOrder by Codigo\r\n");
    EXPECT_TRUE(page.Qry_CC.ReadOnly());
    EXPECT_EQ(page.Qry_CC.FieldByName("CODIGO").Size(), 50);
    // A declared size that does not cut the text: a longer name appears whole in the tree, as the
    // reload cases show.
    EXPECT_EQ(page.Qry_CC.FieldByName("DESCRICAO").Size(), 30);
    EXPECT_EQ(page.SaveDialog1.Filter, "");
    EXPECT_EQ(page.SaveDialog1.DefaultExt, "");
}

TEST(CostCentrePage, TheSelectedNodeIsDrawnInPureRedWithOrWithoutFocus) {
    vcl::TTabSheet sheet;
    TInfoIBDatabase db;
    TCostCentrePage page(sheet, db);
    // The nodes are added by hand, so drawing can be checked without a database.
    auto* root = page.Lista.Items().AddChild(nullptr, "CENTRO DE CUSTOS");
    auto* child = page.Lista.Items().AddChild(root, "01 - ADM");
    page.Lista.SetSelected(child);
    // HideSelection is on, so a tree without focus does not show the usual highlight. The red text
    // is what still marks the selected node.
    EXPECT_FALSE(page.Lista.Focused());
    vcl::TTreeItemDraw d = page.Lista.CustomDrawItem(*child);
    EXPECT_EQ(d.TextColor, vcl::RGBToColor(255, 0, 0));
    // The page changes the colour and leaves the drawing itself to the control.
    EXPECT_TRUE(d.DefaultDraw);
    EXPECT_EQ(page.Lista.CustomDrawItem(*root).TextColor, vcl::clWindowText);
    // Moving the selection must swap the colours of both nodes, so the colour follows the current
    // selection and is not stored with a node.
    page.Lista.SetSelected(root);
    EXPECT_EQ(page.Lista.CustomDrawItem(*root).TextColor, vcl::RGBToColor(255, 0, 0));
    EXPECT_EQ(page.Lista.CustomDrawItem(*child).TextColor, vcl::clWindowText);
}

}  // namespace
