// One value read with a SELECT on a connection of its own.
#pragma once

#include <string>

namespace vendrola {

class TInfoIBDatabase;

// The first column of the first row as text; empty text when there is no row or the value is
// null. Connects a temporary copy of db (same DatabaseName and Params; its mode comes from the
// settings file) and releases it on every outcome.
std::string GetSQLValue(TInfoIBDatabase& db, const std::string& sql);

}  // namespace vendrola
