// sampledb: creates (or rebuilds) a support database with sample rows.
//
//   sampledb [--db PATH|server:path] [--user NAME] [--password TEXT] [--ibpt FILE] [--uf UF]
//
// The password may come from VENDROLA_DB_PASSWORD instead of the command line. An embedded
// database (a local path) needs no password.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VendrolaVersion.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/SysUtils.h"
#include "tools/sampledb/SampleDatabase.h"

#ifndef VENDROLA_DEFAULT_IBPT
// The build can define this macro to point elsewhere. The fallback is a bare file name, looked up
// in the current directory.
#define VENDROLA_DEFAULT_IBPT "TabelaIBPTaxSP16.1.A.csv"
#endif

namespace {

// Module text is Windows-1252; a Linux terminal wants UTF-8.
std::string Out(const std::string& cp1252) { return vcl::Cp1252ToConsole(cp1252); }

// Returns the exit code for a wrong command line, so callers can write return Usage(...). A null
// reason prints the help text alone.
int Usage(const char* why) {
    if (why) std::fprintf(stderr, "sampledb: %s\n", why);
    std::fprintf(stderr,
                 "usage: sampledb [--db PATH|server:path] [--user NAME] [--password TEXT]\n"
                 "                [--ibpt FILE] [--uf UF]\n"
                 "       sampledb --version\n"
                 "  --db        database to create (default KVTSUPORTE.FDB here, embedded)\n"
                 "  --user      default SYSDBA\n"
                 "  --password  default $VENDROLA_DB_PASSWORD\n"
                 "  --ibpt      IBPT file (default the SP fixture of the source tree)\n"
                 "  --uf        state of that file (default SP)\n"
                 "An existing database is dropped and created again.\n");
    return 2;
}

}  // namespace

// Exits with 0 on success, 1 when the work fails and 2 when the command line is wrong.
int main(int argc, char** argv) {
    vendrola::sampledb::TSampleOptions o;
    o.Database = "KVTSUPORTE.FDB";
    o.IBPTFile = VENDROLA_DEFAULT_IBPT;
    // Read before the arguments so that --password overrides it. getenv gives null for an unset
    // variable, and the password then stays empty.
    if (const char* p = std::getenv("VENDROLA_DB_PASSWORD")) o.Password = p;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // This and --version take no value, so they are tested before the check for a missing one.
        // The comma operator discards the 2 from Usage and returns 0.
        if (a == "--help" || a == "-h") return Usage(nullptr), 0;
        if (a == "--version") return std::printf("sampledb %s\n", VENDROLA_VERSION), 0;
        if (i + 1 >= argc) return Usage(("falta o valor de " + a).c_str());
        // Advancing i here makes each pass consume an option and its value. The value is taken as
        // it is, even if it starts with dashes, and a repeated option keeps the last one.
        std::string v = argv[++i];
        if (a == "--db") o.Database = v;
        else if (a == "--user") o.User = v;
        else if (a == "--password") o.Password = v;
        else if (a == "--ibpt") o.IBPTFile = v;
        else if (a == "--uf") o.UF = v;
        else return Usage(("opção desconhecida " + a).c_str());
    }
    if (vcl::Trim(o.Database).empty()) return Usage("--db vazio");
    // Every progress line passes through Out, as the error messages below do, so accented text is
    // converted for the console.
    o.Log = [](const std::string& line) { std::printf("%s\n", Out(line).c_str()); };
    try {
        vendrola::sampledb::TSampleCounts c = vendrola::sampledb::CreateSampleDatabase(o);
        // Reached only once everything is committed. The summary goes to stdout and errors go to
        // stderr, so a script can separate them.
        std::printf("Centro_Custos=%d Filiais_PF=%d Parametros_Fiscal=%d tabela_ibpt=%d\n",
                    c.CostCentres, c.Branches, c.FiscalRows, c.IBPTRows);
        return 0;
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "sampledb: %s\n", Out(e.Message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sampledb: %s\n", Out(e.what()).c_str());
    }
    return 1;
}
