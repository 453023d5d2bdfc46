// SYSDBA passwords of every kind a machine may have been given (digits only, letters only,
// quotes, separators of forms and command lines, blanks), each on a Firebird server of the
// test's own: read from a password file as the package writes it, then handed on by the tools'
// command lines, the module's direct connections and remote mode's form bodies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ibx/IBDatabase.h"
#include "tests/data_remote/SqlWebServerProcess.h"
#include "tests/faults/PrivateFirebird.h"
#include "tests/support/TempDatabase.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vendrola::test::PrivateFirebird;

TEST(PasswordFileTest, TheValueAsShReadsIt) {
    struct {
        const char* Text;
        const char* Password;
    } cases[] = {
        {"# comment\nISC_USER=sysdba\nISC_PASSWORD=\"66766053\"\n", "66766053"},
        {"ISC_PASSWORD=abcdEFGH\n", "abcdEFGH"},
        {"ISC_PASSWORD=\"a'b;c&d%e+f g=h\"\n", "a'b;c&d%e+f g=h"},
        {"ISC_PASSWORD='x\"y; z'\r\n", "x\"y; z"},
        {"ISC_PASSWORD=\"a\\\"b\\\\c$d\"\n", "a\"b\\c$d"},
        {"ISC_PASSWORD=a\\ b\\;c\n", "a b;c"},
        {"  export ISC_PASSWORD=\"pw 1\"  # set by hand\n", "pw 1"},
        // As the package's own sed writes a password with a double quote: not sh, meant as is.
        {"ISC_PASSWORD=\"ab\"c d\"\n", "ab\"c d"},
        {"ISC_PASSWORD=first\nISC_PASSWORD=second\n", "second"},
        {"#ISC_PASSWORD=commented\nMY_ISC_PASSWORD=other\n", ""},
        {"ISC_PASSWORD=\n", ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(vendrola::test::ParseSysdbaPasswordFile(c.Text), c.Password) << c.Text;
}

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A program with its arguments as they are (no shell in between) and extra environment.
TRun Spawn(const std::string& dir, const std::vector<std::string>& args,
           const std::vector<std::string>& env = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    TRun r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.Out = ReadAll(out);
    r.Err = ReadAll(err);
    return r;
}

class PasswordKindsTest : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override {
        unsetenv("VENDROLA_TEST_FB_PORT");
        unsetenv("VENDROLA_TEST_FB_PASSWORD_FILE");
    }
};

TEST_P(PasswordKindsTest, EveryPathHandsThePasswordOnUnchanged) {
    const std::string password = GetParam();
    PrivateFirebird fb(password);
    const std::string dir = fb.DataDir();

    // The helper's own reading of a password file written as the package writes it.
    const std::string file = dir + "/SYSDBA.password";
    std::ofstream(file, std::ios::binary) << "# Password for firebird SYSDBA user\n\nISC_USER=sysdba\n"
                                          << "ISC_PASSWORD=\"" << password << "\"\n";
    setenv("VENDROLA_TEST_FB_PORT", std::to_string(fb.Port()).c_str(), 1);
    setenv("VENDROLA_TEST_FB_PASSWORD_FILE", file.c_str(), 1);
    ASSERT_EQ(vendrola::test::SysdbaPassword(), password);
    {
        vendrola::test::TempDatabase tmp(vendrola::test::TempDatabase::Mode::Server);
        EXPECT_EQ(tmp.DatabaseName(), fb.DatabaseName(tmp.Path()));
        EXPECT_EQ(tmp.Int("select 1 from rdb$database"), 1);
    }

    // The module's own direct connection: this password in, one character more refused.
    const std::string name = fb.DatabaseName(dir + "/suporte.fdb");
    auto attach = [&](const std::string& pw) {
        vcl::TIBDatabase db;
        db.DatabaseName = name;
        db.Params.Add("user_name=SYSDBA");
        db.Params.Add("password=" + pw);
        db.SetConnected(true);
        db.SetConnected(false);
    };

    // sampledb with the password on its command line, then from the environment (rebuilding).
    std::ifstream sp(std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxSP16.1.A.csv", std::ios::binary);
    std::ofstream small(dir + "/ibpt.csv", std::ios::binary);
    std::string line;
    for (int i = 0; i < 11 && std::getline(sp, line); ++i) small << line << "\n";
    small.close();
    TRun made = Spawn(dir, {SAMPLEDB_EXE, "--db", name, "--password", password, "--ibpt", dir + "/ibpt.csv"});
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;
    TRun again = Spawn(dir, {SAMPLEDB_EXE, "--db", name, "--ibpt", dir + "/ibpt.csv"},
                       {"VENDROLA_DB_PASSWORD=" + password});
    ASSERT_EQ(again.Status, 0) << again.Out << again.Err;
    EXPECT_NE(again.Out.find("tabela_ibpt=10"), std::string::npos) << again.Out;
    EXPECT_NO_THROW(attach(password));
    EXPECT_THROW(attach(password + "x"), vcl::EIBError);

    // vendrola-cli: the host's credentials for both connections, in direct and in remote mode.
    vendrola::test::SqlWebServerProcess web({name});
    const std::string expected = "Tabela IBPT: 10 linhas\n";
    for (const std::string& ini : {"[General]\r\nWebServerActive=0\r\nDBSuporte=" + name + "\r\n",
                                   "[General]\r\nWebServerActive=1\r\nURLBase=" + web.BaseURL() +
                                       "\r\nDBSuporte=" + name + "\r\n"}) {
        std::ofstream(dir + "/KVT.ini", std::ios::binary) << ini;
        TRun check = Spawn(dir, {VENDROLA_CLI_EXE, "--ini", dir + "/KVT.ini", "--db", name, "--user", "SYSDBA",
                                 "--password", password, "check", "--hoje", "01/06/2016"});  // inside SP 16.1.A
        EXPECT_EQ(check.Status, 0) << ini << check.Out << check.Err;
        EXPECT_NE(check.Out.find(expected), std::string::npos) << ini << check.Out;
        TRun wrong = Spawn(dir, {VENDROLA_CLI_EXE, "--ini", dir + "/KVT.ini", "--db", name, "--user", "SYSDBA",
                                 "check"},
                           {"VENDROLA_PASSWORD=" + password + "x"});
        EXPECT_EQ(wrong.Status, 1) << ini << wrong.Out;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PasswordKindsTest,
                         ::testing::Values("66766053", "abcdEFGHijkl", "a'b;c&d%e+f g=\"h"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.index == 0 ? "Digits" : i.index == 1 ? "Letters" : "Symbols");
                         });

}  // namespace
