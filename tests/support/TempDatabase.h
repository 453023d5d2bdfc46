// Fresh Firebird databases for tests: one file per test, embedded (a local path, in-process) or
// through the Firebird server on localhost ("localhost:/path", SYSDBA; see below). Dropped at the end.
// Text is Windows-1252 bytes both ways (connection character set WIN1252).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/SqlScript.h"

namespace vendrola::test {

// The Firebird server of the server-mode tests is the system's (127.0.0.1:3050, SYSDBA's
// password in /etc/firebird/3.0/SYSDBA.password) unless VENDROLA_TEST_FB_PORT and
// VENDROLA_TEST_FB_PASSWORD_FILE name another one, e.g. a server of the run's own with a password
// of its choosing.
//
// SYSDBA's password from that file; empty when it cannot be read.
std::string SysdbaPassword();
std::string SysdbaPasswordFile();
// The ISC_PASSWORD value of such a file (a sh fragment: ISC_PASSWORD="...", '...' or a bare
// word, quotes and backslashes as sh reads them); empty when there is none.
std::string ParseSysdbaPasswordFile(const std::string& text);
int FirebirdServerPort();
// "localhost:PATH" on 3050, else "localhost/PORT:PATH".
std::string ServerDatabaseName(const std::string& path);
// True when something answers on the server's port; for the system's server, otherwise runs
// scripts/firebird-server once and asks again.
bool EnsureFirebirdServer();
// Path of db/schema.sql in the source tree.
std::string SchemaSqlPath();
// A new empty folder under /tmp that the server's user can write (mode 777).
std::string SharedTempDir();

// Statements of a script: split at ";" outside quotes and comments; blanks-only pieces dropped.
using vcl::SplitSqlScript;

using Cell = std::optional<std::string>;  // nullopt for NULL
using Row = std::vector<Cell>;

class TempDatabase {
public:
    enum class Mode { Embedded, Server };

    // Creates the database (page size, dialect 3, default character set WIN1252 unless charset
    // names another, e.g. UTF8 or NONE; connections are WIN1252 all the same). Server mode
    // starts the local server when needed and throws std::runtime_error when it is not there.
    explicit TempDatabase(Mode mode = Mode::Embedded, int pageSize = 8192,
                          const std::string& charset = "WIN1252");
    ~TempDatabase();  // drops the database and removes its file
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    Mode GetMode() const { return FMode; }
    // File on disk.
    const std::string& Path() const { return FPath; }
    // What a connection puts in DatabaseName: the path, or ServerDatabaseName(path).
    std::string DatabaseName() const;
    std::string User() const;      // "SYSDBA"
    std::string Password() const;  // SYSDBA's real password in server mode, "masterkey" embedded
    // Params lines for a TIBDatabase: "user_name=...", "password=...".
    std::vector<std::string> ParamsLines() const;

    // One statement in a transaction of its own, committed. Throws std::runtime_error with
    // Firebird's message.
    void Exec(const std::string& sql);
    // Every statement of a script, each committed.
    void ExecScript(const std::string& script);
    // Runs db/schema.sql: Centro_Custos, tabela_ibpt, IBPT_VERSAO, Parametros_Fiscal, Filiais_PF.
    void CreateSupportSchema();

    // All rows of a SELECT, every value as Firebird's own text form (CAST to VARCHAR).
    std::vector<Row> Rows(const std::string& sql);
    // First column of the first row; nullopt when no row or NULL.
    Cell Value(const std::string& sql);
    // First column of the first row as a number (0 when no row or NULL).
    int64_t Int(const std::string& sql);
    double Double(const std::string& sql);
    int64_t Count(const std::string& table);

    // Closes the helper's own attachment (e.g. before a test drops connections); reopened on the
    // next call.
    void Detach();

    struct Impl;  // fbclient side, defined in the .cpp

private:
    std::unique_ptr<Impl> FImpl;  // keeps fbclient headers out of the tests
    Mode FMode;
    std::string FDir;
    std::string FPath;
};

}  // namespace vendrola::test
