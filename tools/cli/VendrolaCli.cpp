// vendrola-cli: runs the module's main window and pages without a screen, for scheduled work
// and for checking an install. Every dialog the pages open is answered from the arguments, and
// every message box is printed.
//
//   vendrola-cli [--ini FILE] --db NAME --user U [--password P] <command>
//     check                                          start-up only; what each page loaded
//     import-ibpt FILE --uf UF --vigencia DD/MM/YYYY the IBPT page's import of FILE
//     import-ibpt FILE.zip --vigencia DD/MM/YYYY [--uf UF]
//                                                    every state of an IBPT ZIP; --uf only for
//                                                    a member whose name holds no state
//       [--aceitar-vencida]                          import a table whose period is over
//       [--aceitar-antiga]                           import a file older than the state's
//     [--hoje DD/MM/YYYY]                            the day taken as today (check, import)
//     export-ibpt FILE [--uf UF] [--substituir]      the IBPT grid (one state's rows)
//     export-fiscal FILE [--substituir]              the fiscal parameters' grid
//                                                    as FILE's extension says: .xlsx or .csv;
//                                                    an existing FILE only with --substituir
//     export-tree FILE                               the cost-centre tree's text export
//
// --db, --user and --password are what the host hands over: the host's database and the
// credentials of both connections. The support database is the "DBSuporte" key of the settings
// file (--ini FILE, else the host's KVT.ini). The password may come from VENDROLA_PASSWORD.
// Exit status: 0 done, 1 the module reported a failure (for a ZIP: any state not imported; an
// expired table without --aceitar-vencida; an export over an existing file without
// --substituir), 2 bad arguments, 3 (check) a state with rows whose table has expired.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "VendrolaVersion.h"
#include "data/Settings.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/SysUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GridExport.h"
#include "shell/FormPrincipal.h"

using namespace vendrola;

namespace {

// Module text is Windows-1252; a Linux terminal wants UTF-8.
std::string Out(const std::string& cp1252) { return vcl::Cp1252ToConsole(cp1252); }

// Arguments of a Linux command line are UTF-8; the module's text is Windows-1252.
std::string In(const std::string& arg) {
#ifdef _WIN32
    return arg;
#else
    return vcl::LooksLikeUtf8(arg) ? vcl::Utf8ToCp1252(arg) : arg;
#endif
}

std::string OneLine(std::string s) {
    std::string r;
    for (char c : s) {
        if (c == '\r') continue;
        r += c == '\n' ? std::string(" / ") : std::string(1, c);
    }
    return r;
}

// The dialogs of the module, answered from the command line: input boxes by their prompt,
// file dialogs with the named file; message boxes are printed and answered with their first
// button (OK, or Yes), but a confirmation only with AcceptExpired (the import's question about
// an expired table), AcceptOlder (about a file older than the state's) or AcceptReplace (the
// export's about replacing a file).
class TCliDialogs : public vcl::TDialogBackend {
public:
    std::map<std::string, std::string> Answers;  // prompt -> answer
    std::string OpenFile, SaveFile;
    int Errors = 0;
    int Refused = 0, RefusedOlder = 0;
    bool AcceptExpired = false, AcceptOlder = false, AcceptReplace = false;
    std::vector<std::string> Infos;

    int MessageDlg(const std::string& msg, vcl::TMsgDlgType type, vcl::TMsgDlgButtons buttons) override {
        if (type == vcl::TMsgDlgType::mtError) ++Errors;
        if (type == vcl::TMsgDlgType::mtInformation) Infos.push_back(msg);
        std::printf("%s\n", Out(std::string(vcl::MsgDlgTitle(type)) + ": " + OneLine(msg)).c_str());
        std::fflush(stdout);
        if (type == vcl::TMsgDlgType::mtConfirmation && (buttons & vcl::mbNo)) {
            const bool older = msg.find(IBPTOlderVersionText) != std::string::npos;
            const bool replace = msg.find(" já existe. Deseja substituí-lo?") != std::string::npos;
            if (replace ? AcceptReplace : older ? AcceptOlder : AcceptExpired) return vcl::mrYes;
            ++(older ? RefusedOlder : Refused);
            return vcl::mrNo;
        }
        if (buttons & vcl::mbOK) return vcl::mrOk;
        if (buttons & vcl::mbYes) return vcl::mrYes;
        return vcl::mrCancel;
    }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        auto it = Answers.find(prompt);
        if (it == Answers.end()) {
            std::fprintf(stderr, "%s\n",
                         Out("sem resposta para \"" + prompt + "\" (" + caption + "): cancelado").c_str());
            return false;
        }
        value = it->second;
        return true;
    }
    bool OpenDialog(const vcl::TFileDialogOptions&, std::string& fileName) override {
        if (OpenFile.empty()) return false;
        fileName = OpenFile;
        return true;
    }
    bool SaveDialog(vcl::TFileDialogOptions&, std::string& fileName) override {
        if (SaveFile.empty()) return false;
        fileName = SaveFile;
        return true;
    }
};

// Calls Report about twice a second while the page lets pending messages run. Headless: a call
// queued again for each round of pending calls. Win32: a thread timer, since a call queued from a
// queued call would keep the page's message pump busy for ever.
class TProgressWatch {
public:
    explicit TProgressWatch(std::function<void()> report) : FReport(std::move(report)) {
#ifdef _WIN32
        Current = this;
        FTimer = SetTimer(nullptr, 0, 500, &TProgressWatch::Tick);
#else
        Queue();
#endif
    }
    ~TProgressWatch() { Stop(); }
    void Stop() {
        if (!FAlive) return;
        FAlive = false;
#ifdef _WIN32
        KillTimer(nullptr, FTimer);
        Current = nullptr;
#else
        *FFlag = false;
        vcl::Application().ProcessMessages();
#endif
    }

private:
#ifdef _WIN32
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (Current) Current->FReport();
    }
    static inline TProgressWatch* Current = nullptr;
    UINT_PTR FTimer = 0;
#else
    void Queue() {
        std::shared_ptr<bool> flag = FFlag;
        vcl::Application().QueueCall([this, flag] {
            if (!*flag) return;
            auto now = std::chrono::steady_clock::now();
            if (now - FLast >= std::chrono::milliseconds(500)) {
                FLast = now;
                FReport();
            }
            Queue();
        });
    }
    std::shared_ptr<bool> FFlag = std::make_shared<bool>(true);
    std::chrono::steady_clock::time_point FLast{};
#endif
    std::function<void()> FReport;
    bool FAlive = true;
};

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "%s\n", Out("vendrola-cli: " + why).c_str());
    std::fprintf(stderr,
                 "usage: vendrola-cli [--ini FILE] --db NAME --user U [--password P] <command>\n"
                 "       vendrola-cli --version\n"
                 "  check [--hoje DD/MM/YYYY]\n"
                 "  import-ibpt FILE --uf UF --vigencia DD/MM/YYYY [--aceitar-vencida] [--aceitar-antiga]\n"
                 "  import-ibpt FILE.zip --vigencia DD/MM/YYYY [--uf UF] [--aceitar-vencida] [--aceitar-antiga]\n"
                 "  export-ibpt FILE.xlsx|FILE.csv [--uf UF] [--substituir]\n"
                 "  export-fiscal FILE.xlsx|FILE.csv [--substituir]\n"
                 "  export-tree FILE\n"
                 "--tempos prints on stderr how long the start-up, an import and the grid's\n"
                 "reload after it took.\n"
                 "The password may come from VENDROLA_PASSWORD.\n");
    return 2;
}

int CountNodes(const vcl::TTreeView& tree) { return tree.Items().Count(); }

// printf of module text (Windows-1252) as the terminal wants it.
void Print(const std::string& cp1252) { std::printf("%s\n", Out(cp1252).c_str()); }

void PrintLoaded(TFormPrincipal& f) {
    using std::to_string;
    Print("Centro de Custos: " + to_string(CountNodes(f.FCostCentres->Lista)) + " nós na árvore");
    Print("Tabela IBPT: " + to_string(f.FIBPT->Qry_IBPT.RecordCount()) + " linhas");
    Print("Parametrizações Fiscal: " + to_string(f.FFiscal->qryFiscal.RecordCount()) + " linhas");
    Print("Filtros: " + to_string(f.FFiscal->eLojas.Items().Count()) + " lojas, " +
          to_string(f.FFiscal->eICMS.Items().Count()) + " CST ICMS, " +
          to_string(f.FFiscal->eIPI.Items().Count()) + " CST IPI, " +
          to_string(f.FFiscal->ePIS.Items().Count()) + " CST PIS");
}

// Each state's IBPT table, one line per state with rows; whether any has expired.
bool PrintIBPTStatus(TFormPrincipal& f) {
    const TIBPTPage& page = *f.FIBPT;
    if (!page.VersionRecordAvailable())
        Print("Registro das versões IBPT indisponível (a tabela IBPT_VERSAO não existe ou este "
              "usuário não pode gravá-la)");
    bool expired = false;
    for (const TIBPTStatusLine& l : page.StatusLines()) {
        Print(IBPTStatusText(l));
        if (l.Validity == TIBPTValidity::Expired) expired = true;
    }
    return expired;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(1252);
#endif
    std::string ini, db, user, password, command, file, uf, vigencia, hoje;
    bool havePassword = false, haveIni = false, acceptExpired = false, acceptOlder = false,
         replace = false, timings = false;
    if (const char* p = std::getenv("VENDROLA_PASSWORD")) {
        password = p;
        havePassword = true;
    }
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--help" || a == "-h") return Usage(""), 0;
        else if (a == "--version") return std::printf("vendrola-cli %s\n", VENDROLA_VERSION), 0;
        else if (a == "--ini") ok = haveIni = value(ini);
        else if (a == "--db") ok = value(db);
        else if (a == "--user") ok = value(user);
        else if (a == "--password") ok = havePassword = value(password);
        else if (a == "--uf") ok = value(uf);
        else if (a == "--vigencia") ok = value(vigencia);
        else if (a == "--aceitar-vencida") acceptExpired = true;
        else if (a == "--substituir") replace = true;
        else if (a == "--aceitar-antiga") acceptOlder = true;
        else if (a == "--hoje") ok = value(hoje);
        else if (a == "--tempos") timings = true;
        else if (a.size() > 2 && a.compare(0, 2, "--") == 0) return Usage("opção desconhecida " + In(a));
        else rest.push_back(a);
        if (!ok) return Usage("falta o valor de " + a);
    }
    if (rest.empty()) return Usage("falta o comando");
    command = rest[0];
    if (command == "check") {
        if (rest.size() != 1) return Usage("check não leva argumentos");
    } else if (command == "import-ibpt") {
        if (rest.size() != 2) return Usage("import-ibpt FILE --uf UF --vigencia DD/MM/YYYY");
        file = rest[1];
        if (vigencia.empty() || (uf.empty() && !TIBPTPage::IsZipFile(file)))
            return Usage("import-ibpt pede --uf e --vigencia (num ZIP, --uf só quando o nome de "
                         "um arquivo não tem a UF)");
    } else if (command == "export-ibpt" || command == "export-fiscal") {
        if (rest.size() != 2)
            return Usage(command == "export-ibpt" ? "export-ibpt FILE [--uf UF] [--substituir]"
                                                  : "export-fiscal FILE [--substituir]");
        file = rest[1];
        if (vcl::Trim(file).empty()) return Usage(command + ": o nome do arquivo está vazio");
        // The format is the extension's; the page would add one to a name without it.
        std::string typed = file;
        const std::string before = typed;
        vcl::GridExportFormat(typed, 1);
        if (typed != before) return Usage(command + ": o nome do arquivo termina em .xlsx ou .csv");
    } else if (command == "export-tree") {
        if (rest.size() != 2) return Usage("export-tree FILE");
        file = rest[1];
        if (vcl::Trim(file).empty()) return Usage("export-tree: o nome do arquivo está vazio");
    } else {
        return Usage("comando desconhecido " + In(command));
    }
    if (haveIni) {
        if (ini.empty()) return Usage("--ini vazio");
        // A settings file that was named must be there: the built-in defaults would stand in
        // for it without a word.
        std::FILE* f = std::fopen(ini.c_str(), "rb");
        if (!f) {
            // The name as typed: it is the console's text already.
            std::fprintf(stderr, "%s\"%s\"%s\n", Out("vendrola-cli: o arquivo de configuração ").c_str(),
                         ini.c_str(), Out(errno == ENOENT ? " não existe" : " não pode ser lido").c_str());
            return 2;
        }
        std::fclose(f);
        SetSettingsFileName(ini);
    }
    if (db.empty() || user.empty()) return Usage("--db e --user são obrigatórios");
    if (!havePassword) return Usage("informe a senha com --password ou VENDROLA_PASSWORD");
    vcl::TDateTime today = 0;
    if (!hoje.empty()) {
        try {
            today = vcl::StrToDate(In(hoje));
        } catch (const vcl::Exception& e) {
            return Usage("--hoje: " + e.Message());
        }
    }

    TCliDialogs dialogs;
    vcl::SetDialogBackend(&dialogs);
    int status = 0;
    // --tempos: the seconds since a moment, printed as the console wants them.
    auto timing = [](const char* what, std::chrono::steady_clock::time_point since) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        char line[120];
        std::snprintf(line, sizeof line, "tempo: %s %.2f s", what, s);
        std::fprintf(stderr, "%s\n", Out(In(line)).c_str());
    };
    {
        TFormPrincipal f;
        if (today != 0) f.FIBPT->Today = [today] { return today; };
        const auto started = std::chrono::steady_clock::now();
        try {
            f.Startup({"Vendrola", In(db), In(user), In(password)});
        } catch (const vcl::EAbort&) {
            // The step's error box is printed already.
            PrintLoaded(f);
            vcl::SetDialogBackend(nullptr);
            return 1;
        } catch (const vcl::Exception& e) {
            Print("Informação: " + OneLine(e.Message()));
            PrintLoaded(f);
            vcl::SetDialogBackend(nullptr);
            return 1;
        } catch (const std::exception& e) {
            Print("Informação: " + OneLine(e.what()));
            vcl::SetDialogBackend(nullptr);
            return 1;
        }

        if (timings) timing("abertura", started);
        if (command == "check") {
            PrintLoaded(f);
            if (PrintIBPTStatus(f)) status = 3;
        } else if (command == "import-ibpt") {
            dialogs.OpenFile = file;
            dialogs.AcceptExpired = acceptExpired;
            dialogs.AcceptOlder = acceptOlder;
            if (!uf.empty()) dialogs.Answers["Informa a UF:"] = In(uf);
            dialogs.Answers["Informa a Vigência:"] = In(vigencia);
            TIBPTPage& page = *f.FIBPT;
            // Progress from the page's own label and bar, read whenever it lets messages run.
            TProgressWatch watch([&page] {
                std::fprintf(stderr, "%d/%d %s\n", page.PbImportar.Position(), page.PbImportar.Max(),
                             Out(page.LImportar.Caption()).c_str());
            });
            int errorsBefore = dialogs.Errors;
            if (timings) {
                // The click's two steps one by one, the file being the one the dialog gives.
                const auto clicked = std::chrono::steady_clock::now();
                page.ImportIBPTFile(file);
                timing("importação", clicked);
                const auto reloaded = std::chrono::steady_clock::now();
                page.RefreshIBPTList();
                timing("recarga da grade", reloaded);
            } else {
                page.BtImportar.Click();
            }
            watch.Stop();
            std::fprintf(stderr, "%d/%d %s\n", page.PbImportar.Position(), page.PbImportar.Max(),
                         Out(page.LImportar.Caption()).c_str());
            bool done = dialogs.Errors == errorsBefore && page.LImportar.Caption() == "Pronto";
            if (dialogs.Refused > 0)
                Print("Tabela vencida não importada (--aceitar-vencida importa assim mesmo)");
            if (dialogs.RefusedOlder > 0)
                Print("Versão mais antiga que a da UF não importada (--aceitar-antiga importa "
                      "assim mesmo)");
            if (done && TIBPTPage::IsZipFile(file)) {
                for (const TIBPTStateOutcome& o : page.ZipOutcomes) {
                    if (o.Imported)
                        Print("UF " + o.UF + " (" + o.Member + "): " + std::to_string(o.Rows) +
                              " linhas importadas, " + std::to_string(o.Rejected) +
                              " linhas rejeitadas");
                    else
                        Print("UF " + (o.UF.empty() ? std::string("?") : o.UF) + " (" + o.Member +
                              "): não importada: " + OneLine(o.Failure));
                    if (!o.Imported) status = 1;
                }
                for (const std::string& s : page.ZipSkipped) Print("ignorado (não é CSV): " + s);
                if (page.ZipOutcomes.empty()) status = 1;
                Print("a tabela IBPT tem " + std::to_string(page.Qry_IBPT.RecordCount()) + " linhas");
            } else if (done) {
                Print("UF " + vcl::UpperCase(uf) + " importada; a tabela IBPT tem " +
                      std::to_string(page.Qry_IBPT.RecordCount()) + " linhas");
            } else {
                status = 1;
            }
        } else if (command == "export-ibpt" || command == "export-fiscal") {
            dialogs.SaveFile = file;
            dialogs.AcceptReplace = replace;
            int errorsBefore = dialogs.Errors;
            if (command == "export-ibpt") {
                TIBPTPage& page = *f.FIBPT;
                if (!uf.empty()) {
                    page.Qry_IBPT.SetFilter("UF = " + vcl::QuotedStr(vcl::UpperCase(In(uf))));
                    page.Qry_IBPT.SetFiltered(true);
                }
                // The page's bar, once it shows (past a second of work).
                TProgressWatch watch([&page] {
                    if (page.PbImportar.Visible())
                        std::fprintf(stderr, "%d/%d\n", page.PbImportar.Position(), page.PbImportar.Max());
                });
                page.BtExportar.Click();
            } else {
                f.FFiscal->BtExportar.Click();
            }
            if (dialogs.Errors != errorsBefore) status = 1;
            if (dialogs.Refused > 0) {
                Print("Arquivo não substituído (--substituir substitui)");
                status = 1;
            }
        } else if (command == "export-tree") {
            dialogs.SaveFile = file;
            int errorsBefore = dialogs.Errors;
            f.FCostCentres->BtSalvar.Click();
            if (dialogs.Errors != errorsBefore) {
                status = 1;
            } else {
                std::printf("%s %s\n", Out(std::to_string(CountNodes(f.FCostCentres->Lista)) + " nós gravados em").c_str(),
                            file.c_str());
            }
        }
        f.AIBKVT.SetConnected(false);
    }
    vcl::SetDialogBackend(nullptr);
    return status;
}
