// SQL scripts such as db/schema.sql, run one statement at a time (Firebird's API takes one).
#pragma once

#include <string>
#include <vector>

namespace vcl {

// The statements of a script: split at ";" outside quotes, "--" line comments and "/* */"
// comments dropped, each statement trimmed, blank pieces left out.
std::vector<std::string> SplitSqlScript(const std::string& script);

}  // namespace vcl
