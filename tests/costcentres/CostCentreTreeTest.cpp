// The code tree builder and the code rules, on rows and nodes held in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "costcentres/BuildCodeTree.h"
#include "costcentres/CostCentrePage.h"
#include "platform/db/ClientDataSet.h"
#include "platform/ui/TreeView.h"
#include "tests/costcentres/TreeDump.h"

using namespace vendrola;

namespace {

// Builds the in-memory dataset the builder walks: each code becomes a row with "N" plus the code
// as its description, so 02.001 shows up as "02.001 - N02.001". Row order is kept as given, since
// the resulting tree depends on it.
std::unique_ptr<vcl::TClientDataSet> Rows(const std::vector<std::string>& codes) {
    vcl::TDataPacket p;
    p.AddField({"CODIGO", vcl::ftString, 50});
    p.AddField({"DESCRICAO", vcl::ftString, 50});
    for (const auto& c : codes) p.AppendRow({c, "N" + c});
    auto ds = std::make_unique<vcl::TClientDataSet>();
    ds->SetData(std::move(p));
    return ds;
}

// The level comes from the dots alone, not from the segments between them, so "01." is already
// level 2 and an empty code is level 1.
TEST(CodeLevel, CountsTheDotsPlusOne) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 1}, {"01", 1}, {"01.001", 2}, {"01.", 2}, {"01.001.003", 3}, {"...", 4},
        {"01.001.001.001.001.001.001.001.001.001.001.001", 12},
    };
    for (const auto& [code, level] : cases) EXPECT_EQ(CodeLevel(code), level) << code;
}

// Rows taken in their own order: the parent is the latest node of the level above, whatever
// its code.
TEST(BuildCodeTree, HangsEachRowUnderTheLatestNodeOfTheLevelAbove) {
    vcl::TTreeView tree;
    // This node is absent from the expected dump, so the builder has to empty the tree before
    // filling it.
    tree.Items().AddChild(nullptr, "old node");
    auto ds = Rows({"02.001", "01", "02", "01.001", "01.001.001.001", "03.004.002", "01.x"});
    BuildCodeTree("RAIZ", *ds, tree);
    EXPECT_EQ(test::Dump(tree),
              "RAIZ|"
              ">01 - N01|"
              ">02 - N02|"
              ">>01.001 - N01.001|"  // under 02, the latest level-1 node
              ">>>03.004.002 - N03.004.002|"
              ">>01.x - N01.x|"
              "02.001 - N02.001|"                    // no level-1 node yet: top level
              "01.001.001.001 - N01.001.001.001|");  // no level-3 node ever: top level
    // The builder reads the dataset through to its end and leaves it there, with the nodes
    // collapsed.
    EXPECT_TRUE(ds->Eof());
    for (auto* n = tree.Items().GetFirstNode(); n; n = n->GetNext()) EXPECT_FALSE(n->Expanded());
}

TEST(ProposedCode, CountsTheChildrenOfTheSelectedNode) {
    vcl::TTreeView tree;
    auto* root = tree.Items().AddChild(nullptr, "CENTRO DE CUSTOS");
    auto* leaf = tree.Items().AddChild(root, "01 - ADM");
    auto* deep = tree.Items().AddChild(leaf, "01.001 - RH - SEDE");
    // The root's text holds no separator, so its code is empty and the proposal has no prefix: one
    // child gives 1 + 1, written 02.
    EXPECT_EQ(ProposedCode(*root), "02");
    EXPECT_EQ(ProposedCode(*deep), "01.001.001");
    for (int i = 0; i < 3; ++i) tree.Items().AddChild(deep, "x");
    // Only the number of children counts, not their texts: three nodes called "x" lead to 004.
    EXPECT_EQ(ProposedCode(*deep), "01.001.004");
    EXPECT_EQ(ProposedCode(*leaf), "01.002");
    // Adds 98 children to the one already there, so the next number is 100; two digits are a
    // minimum width, not a limit.
    for (int i = 1; i < 99; ++i) tree.Items().AddChild(root, "y - y");
    EXPECT_EQ(ProposedCode(*root), "100");
    // Adds 996 to the three present, which carries the three-digit part past 999 in the same way.
    for (int i = 4; i < 1000; ++i) tree.Items().AddChild(deep, "x");
    EXPECT_EQ(ProposedCode(*deep), "01.001.1000");
}

TEST(NodeCode, IsTheTextBeforeTheFirstSeparator) {
    EXPECT_EQ(NodeCode("01.001 - RH - SEDE"), "01.001");
    EXPECT_EQ(NodeCode("CENTRO DE CUSTOS"), "");
    EXPECT_EQ(NodeCode(" - X"), "");
    // The separator is the hyphen with a blank on both sides, so a bare hyphen stays part of the
    // code.
    EXPECT_EQ(NodeCode("01-X - Y"), "01-X");
    // Three quotes inside become six, and two more enclose the text.
    EXPECT_EQ(QuotedSQLString("0'1''"), "'0''1'''''");
    EXPECT_EQ(QuotedSQLString(""), "''");
}

}  // namespace
