/*
 * Builds the tree in one pass: the segment count of each code picks its level, and the latest node
 * kept for the level above becomes its parent, so a parent row must come before its children.
 */
#include "costcentres/BuildCodeTree.h"

#include <algorithm>
#include <array>

#include "platform/db/DataSet.h"
#include "platform/ui/TreeView.h"

namespace vendrola {

int CodeLevel(const std::string& code) {
    return static_cast<int>(std::count(code.begin(), code.end(), '.')) + 1;
}

void BuildCodeTree(const std::string& rootCaption, vcl::TDataSet& dataSet, vcl::TTreeView& tree) {
    vcl::TTreeNodes& items = tree.Items();
    items.BeginUpdate();
    try {
        items.Clear();
        vcl::TTreeNode* root = items.AddChild(nullptr, rootCaption);
        // slots[k] holds the node last added at level k (1..11); a null slot hangs the next
        // level at the top.
        std::array<vcl::TTreeNode*, 12> slots{};
        vcl::TField& codigo = dataSet.FieldByName("CODIGO");
        vcl::TField& descricao = dataSet.FieldByName("DESCRICAO");
        dataSet.First();
        while (!dataSet.Eof()) {
            const std::string code = codigo.AsString();
            std::string label = code;
            label += " - ";
            label += descricao.AsString();
            const int level = CodeLevel(code);
            if (level == 1) {
                slots[1] = items.AddChild(root, std::move(label));
            } else if (level <= 11) {
                // "01.002.003" has level 3: it goes under slots[2] and becomes the new slots[3],
                // the parent for level 4 codes that follow.
                slots[static_cast<size_t>(level)] =
                    items.AddChild(slots[static_cast<size_t>(level - 1)], std::move(label));
            } else if (level == 12) {
                items.AddChild(slots[11], std::move(label));
            }
            dataSet.Next();
        }
    } catch (...) {
        // Pairs with BeginUpdate when a field lookup or a row fails; without it the tree would
        // stay in its update state.
        items.EndUpdate();
        throw;
    }
    items.EndUpdate();
}

}  // namespace vendrola
