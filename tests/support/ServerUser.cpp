/*
 * Makes a throwaway Firebird login for a test and drops it in the destructor. The constructor
 * settles the name and password, which the grants and ParamsLines reuse. Table grants run on the
 * database passed in, while creating the user, the create-database right and the drop go through
 * the attachment kept in FDb.
 */
#include "tests/support/ServerUser.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace vendrola::test {

namespace {

// Two digits per byte, high half first: 0x3f gives "3f", so RandomHex(4) is 8 characters long.
std::string RandomHex(size_t bytes) {
    std::ifstream r("/dev/urandom", std::ios::binary);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned char c = static_cast<unsigned char>(r.get());
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    // A failed open or read leaves the stream failed, so one check after the loop covers every
    // get().
    if (!r) throw std::runtime_error("cannot read /dev/urandom");
    return s;
}

}  // namespace

TServerUser::TServerUser(TempDatabase& db) : FDb(db) {
    if (db.GetMode() != TempDatabase::Mode::Server)
        throw std::runtime_error("TServerUser needs a database on the server");
    FName = "VT_" + std::to_string(getpid()) + "_" + RandomHex(4);
    // Firebird stores unquoted names in upper case.
    for (char& c : FName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FPassword = RandomHex(10);
    db.Exec("create user " + FName + " password '" + FPassword + "' using plugin Srp");
}

void TServerUser::GrantSupportTables(TempDatabase& db) {
    for (const char* table : {"Centro_Custos", "tabela_ibpt", "Parametros_Fiscal", "Filiais_PF"})
        db.Exec(std::string("grant all on ") + table + " to user " + FName);
}

void TServerUser::GrantCreateDatabase() { FDb.Exec("grant create database to user " + FName); }

TServerUser::~TServerUser() {
    try {
        FDb.Exec("drop user " + FName + " using plugin Srp");
    } catch (...) {
        // A user left behind holds no data; the database itself is dropped anyway.
    }
}

std::vector<std::string> TServerUser::ParamsLines() const {
    return {"user_name=" + FName, "password=" + FPassword};
}

}  // namespace vendrola::test
