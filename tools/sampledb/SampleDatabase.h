// The sample support database: the tables of db/schema.sql filled with believable rows
// (a cost-centre tree, branches, fiscal parameters, and one state's IBPT table read from a real
// IBPT file with the module's own reader).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ibx/IBDatabase.h"

namespace vendrola::sampledb {

// db/schema.sql as compiled in.
extern const char* const SchemaText;

struct TSampleOptions {
    std::string Database;  // a local path (embedded) or "server:path"
    std::string User = "SYSDBA";
    std::string Password;
    std::string IBPTFile;
    std::string UF = "SP";
    // Progress lines (one per step); may be empty.
    std::function<void(const std::string&)> Log;
};

struct TSampleCounts {
    int CostCentres = 0, Branches = 0, FiscalRows = 0, IBPTRows = 0;
};

// Drops the database when it exists, creates it afresh, runs the schema and fills it.
// Raises the error of Firebird or of the IBPT reader.
TSampleCounts CreateSampleDatabase(const TSampleOptions& options);

}  // namespace vendrola::sampledb
