// Localizar on the IBPT page of the real DLL under Wine, through real input: the mouse clicks
// the edit and the keyboard types into it (xdotool's XTest events, which Wine takes as a
// user's), against the real SQL web server. The Windows program (tests/win32/ibpt_find_wprog)
// logs what the edit and the grid show after each change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDatabase.h"
#include "tests/wine/ModuleModes.h"
#include "tests/wine/WineRunner.h"

using namespace winetest;
using vendrola::test::TempDatabase;

namespace {

// xdotool on the Wine environment's display.
int XDo(const std::string& args) {
    const std::string cmd = "'" + RepoRoot() + "/scripts/wine-env' xdotool " + args;
    return std::system(cmd.c_str());
}

// Waits until the log holds a line "KEY value..." whose value starts with prefix, among the
// KEY lines from the from-th on; the value, and from moves past that line.
std::string WaitFor(const std::string& log, const std::string& key, const std::string& prefix,
                    int timeoutMs, size_t& from) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        TKeyReport rep{ReadLines(log)};
        const std::vector<std::string> all = rep.All(key);
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) {
                from = i + 1;
                return all[i];
            }
        if (!rep.All("END").empty() || !rep.All("CONTROLS").empty() || !rep.All("NO_TAB").empty())
            return "(ended)";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(timeout)";
}

}  // namespace

TEST(IBPTWine, LocalizarFiltersUnderRealTypingAndEscClearsIt) {
    ASSERT_TRUE(FileExists(Win32Exe("ibpt_find_wprog.exe"))) << "build the win32 tree first";
    TempDatabase db(TempDatabase::Mode::Server);
    db.CreateSupportSchema();
    const char* rows[][2] = {{"17011400", "Açúcar de cana, em bruto"},
                             {"17019900", "Outros açúcares refinados"},
                             {"17049010", "Chocolate branco"},
                             {"09012100", "CAFÉ torrado"},
                             {"04011010", "Leite UHT"}};
    for (auto& r : rows)
        db.Exec(std::string("insert into tabela_ibpt (ncm, tabela, descricao, aliqnac, aliqimp,"
                            " aliqestadual, aliqmunicipal, uf, data) values ('") +
                r[0] + "', 0, '" + r[1] + "', 4.2, 6.36, 18, 0, 'SP', '2026-07-01')");
    db.Detach();

    const std::string dir = TestDir("IBPTFindWine");
    const std::string log = dir + "/find.log", stop = dir + "/stop";
    TModuleSetup setup(TModuleMode::Remote, db);
    TWineProcess prog;
    ASSERT_TRUE(prog.Start(Win32Exe("ibpt_find_wprog.exe"),
                           {"--log", ToWindowsPath(log), "--stop", ToWindowsPath(stop),
                            "--shot", ToWindowsPath(dir + "/localizar.bmp"), "--shot-text", "acucar",
                            "--db", setup.HostDatabase(), "--user", setup.User()},
                           setup.Options(120000, dir)));
    size_t edits = 0, states = 0;
    const std::string edit = WaitFor(log, "EDIT", "", 60000, edits);
    ASSERT_EQ(edit.find('('), std::string::npos) << edit << TKeyReport{ReadLines(log)}.Text();
    EXPECT_EQ(WaitFor(log, "STATE", "|5|", 10000, states),
              "|5|17011400,17019900,17049010,09012100,04011010");
    ASSERT_EQ(XDo("mousemove --sync " + edit + " click 1"), 0);

    // What is typed, and the codes the grid shows then (in the table's order).
    const struct {
        const char* Typed;  // xdotool key names for the keys between the texts
        const char* Keys;
        const char* Shown;
    } cases[] = {
        {"acucar", "", "2|17011400,17019900"},
        {"", "Escape", "5|17011400,17019900,17049010,09012100,04011010"},
        {"17.01", "", "2|17011400,17019900"},
        {"", "ctrl+a BackSpace", "5|"},
        {"refin acuc", "", "1|17019900"},
        {"x", "", "0|"},
        {"", "Escape", "5|"},
    };
    std::string text;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Typed) + " " + c.Keys);
        if (*c.Keys) {
            ASSERT_EQ(XDo(std::string("key --delay 60 ") + c.Keys), 0);
            text.clear();
        }
        if (*c.Typed) {
            ASSERT_EQ(XDo(std::string("type --delay 60 '") + c.Typed + "'"), 0);
            text += c.Typed;
        }
        const std::string want = text + "|" + c.Shown;
        EXPECT_EQ(WaitFor(log, "STATE", want, 10000, states).substr(0, want.size()), want)
            << TKeyReport{ReadLines(log)}.Text();
    }
    std::ofstream(stop) << "stop";
    TWineResult run = prog.Wait(30000);
    TKeyReport rep{ReadLines(log)};
    EXPECT_FALSE(run.TimedOut) << run.Describe();
    EXPECT_EQ(rep.Get("EXPORTAR"), "1") << rep.Text();
    EXPECT_TRUE(rep.All("BOX").empty()) << rep.Text();
    EXPECT_FALSE(rep.Get("SHOT").empty()) << rep.Text();
}
