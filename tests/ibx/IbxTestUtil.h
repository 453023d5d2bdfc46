#pragma once

#include <memory>

#include "platform/ibx/IBDatabase.h"
#include "tests/support/TempDatabase.h"

namespace vendrola::test {

// A connection set up for a temporary database (not yet connected).
inline std::unique_ptr<vcl::TIBDatabase> ConnectionFor(const TempDatabase& tmp) {
    auto db = std::make_unique<vcl::TIBDatabase>();
    db->DatabaseName = tmp.DatabaseName();
    for (const auto& line : tmp.ParamsLines()) db->Params.Add(line);
    return db;
}

}  // namespace vendrola::test
