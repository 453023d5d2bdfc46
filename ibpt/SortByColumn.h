// In-memory sort of a client dataset by one of its fields, for a click on a grid title.
#pragma once

#include <string>

#include "platform/db/ClientDataSet.h"

namespace vendrola {

// Drops every index of the dataset, orders it ascending (or as the options say) by the field
// through an index named "IDX_" and the field name's first 26 characters, and makes the first
// record current. A failure is shown in an information box, not raised.
void SortByColumn(vcl::TClientDataSet& ds, const std::string& fieldName,
                  vcl::TIndexOptions options = {});

}  // namespace vendrola
