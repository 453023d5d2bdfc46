// The main window's start-up sequence and closing, headless, against real Firebird databases
// through the local server (so that the credentials count), with a settings file of the test's
// own. The host's callbacks are seen through the NotifyHost hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/Application.h"
#include "platform/ui/headless/DialogDriver.h"
#include "shell/CallProc.h"
#include "shell/FormatGridTitles.h"
#include "shell/FormPrincipal.h"
#include "shell/ModuleState.h"
#include "shell/NotifyHost.h"
#include "tests/support/TempDatabase.h"

using namespace vendrola;
using vcl::headless::TDialogDriver;

namespace {

// One recorded host call. The connection state is stored with it because reading it after start-up
// would show only the final state, not the order of steps.
struct TCallback {
    std::string Name;
    int32_t EntryId;
    bool HostDatabaseConnected;  // AIBKVT of the newest window at the time of the call
};

// Gives each test a temporary directory in place of drive C, two temporary databases and a list of
// the host calls. The window list, HostUserName and the dialog driver outlive a test, so SetUp and
// TearDown put them into a known state.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here and the test body does not run, but TearDown still does, with
        // driveC_ empty and both database pointers null.
        if (!test::EnsureFirebirdServer()) GTEST_SKIP() << "no Firebird server on localhost";
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vendrola_shell_c_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        driveC_ = tmpl;
        std::filesystem::create_directories(driveC_ + "/KVT/Bin");
        setenv("VENDROLA_DRIVE_C", driveC_.c_str(), 1);
        TDialogDriver::Instance().Reset();
        host_ = std::make_unique<test::TempDatabase>(test::TempDatabase::Mode::Server);
        support_ = std::make_unique<test::TempDatabase>(test::TempDatabase::Mode::Server);
        support_->CreateSupportSchema();
        // The successful start-up test expects a tree root with children and a filled eLojas, so
        // these rows must exist before a window opens.
        support_->Exec("insert into Centro_Custos values ('01', 'ADMINISTRACAO', 'D', 'S')");
        support_->Exec("insert into Centro_Custos values ('01.001', 'DIRETORIA', 'D', 'S')");
        support_->Exec("insert into Filiais_PF values ('LOJA CENTRO', 'SIM')");
        support_->Exec("insert into tabela_ibpt values ('22030000', 0, 0, 'Cervejas de malte', "
                       "13.45, 15.45, 25, 0, 'SP', '2024-01-01')");
        support_->Detach();
        WriteSettings("DBSuporte=" + support_->DatabaseName());
        // A marker value: a test that still finds "antes" after a failed start-up knows that the
        // user name was not handed over.
        HostUserName = "antes";
        // The lambda holds the fixture's this pointer, so the hook must be removed before the
        // fixture is destroyed.
        SetNotifyHostHook([this](const std::string& name, int32_t id) {
            bool connected = false;
            if (!TFormPrincipal::OpenWindows().empty())
                connected = TFormPrincipal::OpenWindows().back()->AIBKVT.Connected();
            calls_.push_back({name, id, connected});
        });
    }
    void TearDown() override {
        // Close whatever a test left open, then let the queued frees run.
        while (!TFormPrincipal::OpenWindows().empty()) {
            TFormPrincipal::OpenWindows().front()->Close();
            vcl::Application().ProcessMessages();
        }
        // Removed only after the loop, as closing a window still calls the host and so writes to
        // calls_. The databases follow, once no window is left that could be connected to them.
        SetNotifyHostHook(nullptr);
        host_.reset();
        support_.reset();
        unsetenv("VENDROLA_DRIVE_C");
        if (!driveC_.empty()) std::filesystem::remove_all(driveC_);
        TDialogDriver::Instance().Reset();
    }
    // Replaces the whole file, so a second call drops the earlier DBSuporte line. Binary mode
    // keeps the written "\r\n" as it is, and the temporary stream closes the file before the
    // method returns.
    void WriteSettings(const std::string& lines) {
        std::ofstream(driveC_ + "/KVT/Bin/KVT.ini", std::ios::binary)
            << "[General]\r\n" << lines << "\r\n";
    }
    TStartupArgs Args(const std::string& password) {
        return {"Vendas", host_->DatabaseName(), host_->User(), password};
    }
    // Needs at least one open window, since back() on an empty list is undefined. Tests assert the
    // window count or a shown box first.
    TFormPrincipal& Newest() { return *TFormPrincipal::OpenWindows().back(); }
    // True only if every title has both the module's background and white text. A grid without
    // columns gives false, so an unloaded grid cannot pass by having nothing to compare.
    static bool TitlesFormatted(const vcl::TDBGrid& g) {
        if (g.Columns().Count() == 0) return false;
        for (int i = 0; i < g.Columns().Count(); ++i)
            if (g.Columns()[i].Title().Color() != GridTitleColor ||
                g.Columns()[i].Title().Font().Color != vcl::clWhite)
                return false;
        return true;
    }
    std::vector<vcl::headless::TRecordedMessage>& Boxes() {
        return TDialogDriver::Instance().Messages;
    }

    std::string driveC_;
    std::unique_ptr<test::TempDatabase> host_, support_;
    std::vector<TCallback> calls_;
};

// Builds the form directly, without RunCallProc, to fix the starting point. Page index 1 matters
// later: the failure tests read it as proof that start-up never reached the switch to page 0.
TEST_F(StartupTest, WindowAsCreatedBeforeStartup) {
    TFormPrincipal f;
    EXPECT_EQ(f.Caption(), "Formulário Padrão");
    EXPECT_EQ(f.BorderStyle(), vcl::bsNone);
    EXPECT_EQ(f.WindowState(), vcl::wsMaximized);
    EXPECT_EQ(f.Font().Name, "Arial");
    EXPECT_EQ(f.Font().Size, 8);
    EXPECT_EQ(f.Font().Charset, 0);
    ASSERT_EQ(f.PageControl1.PageCount(), 3);
    EXPECT_EQ(f.PageControl1.Pages(0)->Caption(), "Centro de Custos");
    EXPECT_EQ(f.PageControl1.Pages(1)->Caption(), "Tabela IBPT");
    EXPECT_EQ(f.PageControl1.Pages(2)->Caption(), "Parametrizações Fiscal");
    EXPECT_EQ(f.PageControl1.ActivePageIndex(), 1);
    EXPECT_EQ(f.PageControl1.Align(), vcl::alClient);
    // The remote settings stored with the connections.
    struct {
        TInfoIBDatabase& Db;
        bool AlwaysConnected, ShowWait;
    } dbs[] = {{f.AIBKVT, false, false}, {f.DBSuporte, true, true}, {f.DB1, false, false}};
    for (auto& d : dbs) {
        EXPECT_FALSE(d.Db.LoginPrompt);
        EXPECT_EQ(d.Db.SQLDialect, 3);
        EXPECT_TRUE(d.Db.UseRegProps);
        EXPECT_EQ(d.Db.AlwaysConnected, d.AlwaysConnected);
        EXPECT_EQ(d.Db.InfoMultiTierProps().ShowWait, d.ShowWait);
        EXPECT_EQ(d.Db.InfoMultiTierProps().WebServer, "ikvtwebserver.dll");
        EXPECT_EQ(d.Db.InfoMultiTierProps().AltWebServer, "kvtwebserver.exe");
        EXPECT_FALSE(d.Db.InfoMultiTierProps().Compressed);
        EXPECT_FALSE(d.Db.Connected());
    }
}

TEST_F(StartupTest, StartupConnectsBothDatabasesWithTheHostsCredentialsAndShowsTheFirstPage) {
    RunCallProc(nullptr, 7, Args(host_->Password()));
    // The streamed Boxes()[0] is evaluated only when the expectation fails, which means that a box
    // exists.
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].Text;
    ASSERT_EQ(TFormPrincipal::OpenWindows().size(), 1u);
    TFormPrincipal& f = Newest();
    EXPECT_EQ(f.Caption(), "Vendas");
    EXPECT_TRUE(f.Visible());
    EXPECT_TRUE(f.AIBKVT.Connected());
    EXPECT_TRUE(f.DBSuporte.Connected());
    EXPECT_FALSE(f.DB1.Connected());
    EXPECT_EQ(f.AIBKVT.DatabaseName, host_->DatabaseName());
    EXPECT_EQ(f.DBSuporte.DatabaseName, support_->DatabaseName());
    for (TInfoIBDatabase* db : {&f.AIBKVT, &f.DBSuporte}) {
        // An assertion, not an expectation, because the next two lines index both entries.
        ASSERT_EQ(db->Params.Count(), 2);
        EXPECT_EQ(db->Params[0], "user_name=" + host_->User());
        EXPECT_EQ(db->Params[1], "password=" + host_->Password());
    }
    EXPECT_EQ(f.PageControl1.ActivePageIndex(), 0);
    EXPECT_EQ(HostUserName, host_->User());
    // The pages loaded themselves: the tree collapsed to its root, the lists filled, and both
    // grids with the module's titles.
    const vcl::TTreeNodes& tree = f.FCostCentres->Lista.Items();
    ASSERT_EQ(tree.TopCount(), 1);
    EXPECT_EQ(tree.TopItem(0)->Text(), "CENTRO DE CUSTOS");
    EXPECT_TRUE(tree.TopItem(0)->HasChildren());
    EXPECT_FALSE(tree.TopItem(0)->Expanded());
    EXPECT_GT(f.FFiscal->eLojas.Count(), 0);
    EXPECT_TRUE(TitlesFormatted(f.FIBPT->Grade1));
    EXPECT_TRUE(TitlesFormatted(f.FFiscal->Grade));
    EXPECT_EQ(HostEntryId, 7);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].Name, "SetLibOpen");
    EXPECT_EQ(calls_[0].EntryId, 7);
    EXPECT_FALSE(calls_[0].HostDatabaseConnected);  // told before any database work
}

TEST_F(StartupTest, WrongPasswordStopsAtTheHostDatabaseWithFirebirdsMessage) {
    RunCallProc(nullptr, 3, Args("not-the-password"));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtInformation);
    EXPECT_EQ(Boxes()[0].Buttons, vcl::TMsgDlgButtons(vcl::mbOK));
    EXPECT_NE(Boxes()[0].Text.find("Your user name and password are not defined"),
              std::string::npos)
        << Boxes()[0].Text;
    // Step 1 ran, step 3 did not: the window stays with its caption and the second page.
    ASSERT_EQ(TFormPrincipal::OpenWindows().size(), 1u);
    TFormPrincipal& f = Newest();
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(f.Caption(), "Vendas");
    EXPECT_FALSE(f.AIBKVT.Connected());
    // The support database is not tried after the host database refuses the login, which also
    // keeps the number of boxes at one.
    EXPECT_FALSE(f.DBSuporte.Connected());
    EXPECT_EQ(f.PageControl1.ActivePageIndex(), 1);
    EXPECT_EQ(HostUserName, "antes");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].Name, "SetLibOpen");
}

TEST_F(StartupTest, UnreachableSupportDatabaseShowsOneBoxAndClosingStillTellsTheHost) {
    // Must come before RunCallProc, so that start-up reads this path and not the one from SetUp.
    // The host credentials stay valid, which moves the failure to the second connection.
    WriteSettings("DBSuporte=" + vendrola::test::ServerDatabaseName("/nonexistent/folder/SUPORTE.FDB"));
    RunCallProc(nullptr, 5, Args(host_->Password()));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Type, vcl::TMsgDlgType::mtInformation);
    EXPECT_NE(Boxes()[0].Text.find("/nonexistent/folder/SUPORTE.FDB"), std::string::npos)
        << Boxes()[0].Text;
    TFormPrincipal& f = Newest();
    EXPECT_TRUE(f.AIBKVT.Connected());
    EXPECT_FALSE(f.DBSuporte.Connected());
    EXPECT_EQ(f.PageControl1.ActivePageIndex(), 1);
    // The host database is connected here, yet the name is unchanged: HostUserName is set only
    // after the support database has connected too.
    EXPECT_EQ(HostUserName, "antes");
    // Nothing after the failed step: empty pages, grid titles as designed.
    EXPECT_EQ(f.FCostCentres->Lista.Items().Count(), 0);
    EXPECT_EQ(f.FFiscal->eLojas.Count(), 0);
    EXPECT_FALSE(TitlesFormatted(f.FIBPT->Grade1));
    EXPECT_FALSE(TitlesFormatted(f.FFiscal->Grade));

    // Closing: host database off first, then ResetLibOpen, then the window goes.
    f.Close();
    // Checked before ProcessMessages runs, so the host has to be told within Close itself and not
    // by a queued message.
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].Name, "ResetLibOpen");
    EXPECT_EQ(calls_[1].EntryId, 5);
    EXPECT_FALSE(calls_[1].HostDatabaseConnected);
    vcl::Application().ProcessMessages();
    EXPECT_TRUE(TFormPrincipal::OpenWindows().empty());
    // Still the one box from start-up: closing a half-started window reports nothing more.
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(StartupTest, SecondOpeningOwnsTheStateAndClosingAnyWindowHandsBackTheNewestNumber) {
    RunCallProc(nullptr, 11, Args(host_->Password()));
    RunCallProc(nullptr, 12, {"Outra", host_->DatabaseName(), host_->User(), host_->Password()});
    ASSERT_EQ(TFormPrincipal::OpenWindows().size(), 2u);
    // Windows are listed in opening order, so index 0 is the one opened with 11. The reference
    // must not be used once ProcessMessages has freed that window.
    TFormPrincipal& first = *TFormPrincipal::OpenWindows()[0];
    EXPECT_EQ(first.Caption(), "Vendas");
    EXPECT_EQ(Newest().Caption(), "Outra");
    EXPECT_EQ(HostEntryId, 12);
    first.Close();
    vcl::Application().ProcessMessages();
    ASSERT_EQ(TFormPrincipal::OpenWindows().size(), 1u);
    EXPECT_EQ(Newest().Caption(), "Outra");
    EXPECT_TRUE(Newest().AIBKVT.Connected());
    // The calls are SetLibOpen for 11, SetLibOpen for 12 and one ResetLibOpen. The closed window
    // was opened with 11, but the number sent comes from the shared state, which the second
    // opening set to 12.
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[2].Name, "ResetLibOpen");
    EXPECT_EQ(calls_[2].EntryId, 12);
}

}  // namespace
