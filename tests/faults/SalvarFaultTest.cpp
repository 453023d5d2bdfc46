// "Salvar" of the cost-centre tree to places that cannot take it: a full device, a folder that
// is not there, a folder in place of the file. The platform's error in one box, the tree as it
// was, and the next save to a good place works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "costcentres/CostCentrePage.h"
#include "data/InfoIBDatabase.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/headless/DialogDriver.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;
using vendrola::test::TempDatabase;

namespace {

TEST(SalvarFaultTest, UnwritablePlacesGiveOneErrorBoxAndNothingElse) {
    auto& dialogs = TDialogDriver::Instance();
    dialogs.Reset();
    vcl::SetDialogBackend(nullptr);
    char tmpl[] = "/tmp/vendrola_salvar_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/KVT/Bin");
    std::filesystem::create_directories(dir + "/a-folder");
    setenv("VENDROLA_DRIVE_C", dir.c_str(), 1);
    std::ofstream(dir + "/KVT/Bin/KVT.ini", std::ios::binary) << "[General]\r\nWebServerActive=0\r\n";

    TempDatabase db;
    db.CreateSupportSchema();
    db.Exec("insert into Centro_Custos (Codigo, Descricao) values ('01', 'ADMINISTRAÇÃO')");
    db.Exec("insert into Centro_Custos (Codigo, Descricao) values ('01.001', 'RH')");
    db.Detach();
    TInfoIBDatabase DBSuporte;
    DBSuporte.DatabaseName = db.DatabaseName();
    DBSuporte.Params.Add("user_name=" + db.User());
    DBSuporte.Params.Add("password=" + db.Password());
    DBSuporte.SetConnected(true);
    vcl::TForm form;
    vcl::TPageControl pages;
    vcl::TTabSheet sheet;
    pages.SetParent(&form);
    sheet.SetPageControl(&pages);
    auto page = std::make_unique<TCostCentrePage>(sheet, DBSuporte);
    page->LoadCostCentrePage();
    const std::string tree = page->TreeText();
    ASSERT_NE(tree.find("01.001 - RH"), std::string::npos);

    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        // Opens fine; the bytes go nowhere, which only the write or the close tells.
        {"/dev/full", "/dev/full"},
        {dir + "/no/such/folder/centros.txt", "centros.txt"},
        {dir + "/a-folder", "a-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        dialogs.Messages.clear();
        dialogs.OnSaveDialog = [&](const vcl::TFileDialogOptions&, std::string& name) {
            name = c.path;
            return true;
        };
        page->BtSalvar.Click();
        ASSERT_EQ(dialogs.Messages.size(), 1u);
        EXPECT_EQ(dialogs.Messages[0].Type, vcl::TMsgDlgType::mtError);
        EXPECT_NE(dialogs.Messages[0].Text.find(c.says), std::string::npos) << dialogs.Messages[0].Text;
        EXPECT_EQ(page->TreeText(), tree);
    }

    dialogs.Messages.clear();
    dialogs.OnSaveDialog = [&](const vcl::TFileDialogOptions&, std::string& name) {
        name = dir + "/centros.txt";
        return true;
    };
    page->BtSalvar.Click();
    EXPECT_TRUE(dialogs.Messages.empty());
    std::ifstream in(dir + "/centros.txt", std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), tree);

    page.reset();
    DBSuporte.SetConnected(false);
    unsetenv("VENDROLA_DRIVE_C");
    std::filesystem::remove_all(dir);
    dialogs.Reset();
}

}  // namespace
