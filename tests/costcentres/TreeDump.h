// The tree as one line of text: a '>' per depth, the label and '|' per node, depth first.
#pragma once

#include <string>

#include "platform/ui/TreeView.h"

namespace vendrola::test {

inline std::string Dump(const vcl::TTreeView& tree) {
    std::string s;
    for (vcl::TTreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNext())
        s += std::string(static_cast<size_t>(n->Level()), '>') + n->Text() + "|";
    return s;
}

}  // namespace vendrola::test
