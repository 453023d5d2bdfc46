// The tree of dot-separated hierarchical codes, built from a dataset in code order.
#pragma once

#include <string>

namespace vcl {
class TDataSet;
class TTreeView;
}  // namespace vcl

namespace vendrola {

// Number of segments of a code: one more than its "." characters ("" and "01" are 1).
int CodeLevel(const std::string& code);

// Rebuilds tree from the open dataset's CODIGO and DESCRICAO fields under one root node labelled
// rootCaption. Each row hangs under the latest node of the level just above (one slot per level
// 1 to 11); a 12-segment code is shown but takes no children; deeper codes are left out. New
// nodes stay collapsed. The dataset is left past its last row.
void BuildCodeTree(const std::string& rootCaption, vcl::TDataSet& dataSet, vcl::TTreeView& tree);

}  // namespace vendrola
