/*
 * Keeps a tree of labelled nodes, its selection and its expanded state, and mirrors changes to a
 * backend when one exists. Each parent owns its children and the node collection owns the top
 * level, while parent, tree and selection pointers are plain references. Insertions go through
 * InsertAt, and single removals through Delete, which lets the tree drop a doomed selection before
 * the node is freed. Collapsing moves a hidden selection up to the collapsed node.
 */
#include "platform/ui/TreeView.h"

#include <algorithm>

#include "platform/sys/SysUtils.h"

namespace vcl {

// --- TTreeNode -----------------------------------------------------------------------------------

TTreeNode::TTreeNode(TTreeView* tree, TTreeNode* parent, std::string text)
    : FTree(tree), FParent(parent), FText(std::move(text)) {}

TTreeNode::~TTreeNode() = default;

void TTreeNode::SetText(std::string s) {
    if (s == FText) return;
    FText = std::move(s);
    // The node already holds the new text here, so a backend that reads it back sees the current
    // value. With no backend the model alone changes.
    if (auto* impl = FTree->TreeImpl()) impl->NodeChanged(*this);
}

int TTreeNode::Index() const {
    // Top-level nodes have no parent; their siblings are in the collection's own list. The
    // position is not stored but searched for, so the cost grows with the number of siblings.
    auto& list = FParent ? FParent->FChildren : FTree->FItems.FTop;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

TTreeNode* TTreeNode::GetNextSibling() const {
    auto& list = FParent ? FParent->FChildren : FTree->FItems.FTop;
    int i = Index();
    return i + 1 < static_cast<int>(list.size()) ? list[static_cast<size_t>(i + 1)].get() : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const {
    auto& list = FParent ? FParent->FChildren : FTree->FItems.FTop;
    int i = Index();
    return i > 0 ? list[static_cast<size_t>(i - 1)].get() : nullptr;
}

TTreeNode* TTreeNode::GetNext() const {
    if (!FChildren.empty()) return FChildren.front().get();
    // Without children, the walk climbs until some ancestor, or the node itself, has a next
    // sibling. If A holds B, B holds C, and D follows A, then C leads to D.
    for (const TTreeNode* n = this; n; n = n->FParent)
        if (TTreeNode* s = n->GetNextSibling()) return s;
    return nullptr;
}

int TTreeNode::Level() const {
    int l = 0;
    for (TTreeNode* p = FParent; p; p = p->FParent) ++l;
    return l;
}

void TTreeNode::SetExpanded(bool v) {
    // Expanding a leaf is ignored, so recursive expansion can call this on every node.
    if (v && FChildren.empty()) return;
    if (v == FExpanded) return;
    FExpanded = v;
    // The selection moves out of the subtree before the backend hears of the collapse.
    if (!v) FTree->SelectionCollapsedInto(*this);
    if (auto* impl = FTree->TreeImpl()) impl->NodeChanged(*this);
}

void TTreeNode::Expand(bool recurse) {
    SetExpanded(true);
    if (recurse)
        for (auto& c : FChildren) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse) {
    SetExpanded(false);
    if (recurse)
        for (auto& c : FChildren) c->Collapse(true);
}

bool TTreeNode::Selected() const { return FTree->Selected() == this; }

void TTreeNode::Delete() { FTree->Items().Delete(this); }

// --- TTreeNodes ----------------------------------------------------------------------------------

int TTreeNodes::Count() const {
    // Counted by walking the whole tree, nested nodes included, whether or not they are expanded.
    int n = 0;
    for (TTreeNode* p = GetFirstNode(); p; p = p->GetNext()) ++n;
    return n;
}

// Walks from the first node, so a loop over all indexes costs quadratic time; GetNext is cheaper
// for a full pass. A negative index matches nothing and ends in the exception.
TTreeNode* TTreeNodes::Item(int absoluteIndex) const {
    int i = 0;
    for (TTreeNode* p = GetFirstNode(); p; p = p->GetNext(), ++i)
        if (i == absoluteIndex) return p;
    throw EListError("List index out of bounds (" + std::to_string(absoluteIndex) + ")");
}

std::vector<std::unique_ptr<TTreeNode>>& TTreeNodes::ListOf(TTreeNode* parent) {
    return parent ? parent->FChildren : FTop;
}

TTreeNode* TTreeNodes::InsertAt(TTreeNode* parent, size_t pos, std::string text) {
    auto& list = ListOf(parent);
    std::unique_ptr<TTreeNode> node(new TTreeNode(FTree, parent, std::move(text)));
    // Taken before the move into the list, which leaves node empty.
    TTreeNode* raw = node.get();
    // Positions past the end append. The node is linked before the backend is told, so its Index
    // and siblings are already valid in NodeAdded.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(pos, list.size())),
                std::move(node));
    if (auto* impl = FTree->TreeImpl()) impl->NodeAdded(*raw);
    return raw;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, std::string text) {
    TTreeNode* parent = sibling ? sibling->Parent() : nullptr;
    return InsertAt(parent, ListOf(parent).size(), std::move(text));
}

TTreeNode* TTreeNodes::AddFirst(TTreeNode* sibling, std::string text) {
    return InsertAt(sibling ? sibling->Parent() : nullptr, 0, std::move(text));
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, std::string text) {
    return InsertAt(parent, ListOf(parent).size(), std::move(text));
}

TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* parent, std::string text) {
    return InsertAt(parent, 0, std::move(text));
}

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, std::string text) {
    if (!sibling) return Add(nullptr, std::move(text));
    // The new node takes the sibling's index and pushes it back: before a sibling at 2, the new
    // node is 2 and the sibling becomes 3.
    return InsertAt(sibling->Parent(), static_cast<size_t>(sibling->Index()), std::move(text));
}

void TTreeNodes::Delete(TTreeNode* node) {
    if (!node) return;
    // Runs while the node is still linked and alive, since the backend and the selection check
    // both need it and its parent chain.
    FTree->NodeRemoving(*node);
    TTreeNode* parent = node->Parent();
    auto& list = ListOf(parent);
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == node; });
    if (it == list.end()) return;
    // Keeps the subtree alive until this function returns, after the list and the parent's state
    // are updated.
    std::unique_ptr<TTreeNode> keep = std::move(*it);
    list.erase(it);
    // Restores the rule that a node without children is not expanded.
    if (parent && parent->FChildren.empty()) parent->FExpanded = false;
}

void TTreeNodes::Clear() {
    bool hadSelection = FTree->FSelected != nullptr;
    // Cleared before the nodes are freed, so the selection never points at a destroyed node.
    FTree->FSelected = nullptr;
    // A draw handler that failed earlier gets another chance with the new contents.
    FTree->FDrawFailed = false;
    // The backend is told while the nodes still exist; they are destroyed on the next line.
    if (auto* impl = FTree->TreeImpl()) impl->NodesCleared();
    FTop.clear();
    // Fired last, so the handler finds an empty tree, and only if something had been selected.
    if (hadSelection) TControl::Fire(FTree->OnChange, *FTree, static_cast<TTreeNode*>(nullptr));
}

void TTreeNodes::BeginUpdate() {
    // Calls may nest: only the outermost BeginUpdate and its matching EndUpdate report a change.
    if (FUpdate++ == 0) FTree->Changed(chStyle);
}

void TTreeNodes::EndUpdate() {
    // An EndUpdate without a matching begin is ignored, so the counter cannot go below zero.
    if (FUpdate > 0 && --FUpdate == 0) FTree->Changed(chStyle);
}

// --- TTreeView -----------------------------------------------------------------------------------

TTreeView::TTreeView(TControl* parent) : TControl(parent) { SetBounds(0, 0, 121, 97); }

TTreeView::~TTreeView() {
    DestroyHandle();
    FSelected = nullptr;
}

void TTreeView::NodeRemoving(TTreeNode& node) {
    bool selectedInside = false;
    // Climbing from the selection finds the node whether it is selected itself or is an ancestor
    // of the selection.
    for (TTreeNode* p = FSelected; p; p = p->Parent())
        if (p == &node) selectedInside = true;
    if (auto* impl = TreeImpl()) impl->NodeDeleting(node);
    if (selectedInside) {
        FSelected = nullptr;
        if (auto* impl = TreeImpl()) impl->SelectionChanged();
        Fire(OnChange, *this, static_cast<TTreeNode*>(nullptr));
    }
}

void TTreeView::SetSelected(TTreeNode* node) {
    // Selecting the current node again fires no OnChange.
    if (node == FSelected) return;
    FSelected = node;
    if (auto* impl = TreeImpl()) impl->SelectionChanged();
    Fire(OnChange, *this, node);
}

void TTreeView::FullExpand() {
    // The batch makes the backend see one update around the many per-node changes.
    FItems.BeginUpdate();
    for (auto& n : FItems.FTop) n->Expand(true);
    FItems.EndUpdate();
}

void TTreeView::FullCollapse() {
    FItems.BeginUpdate();
    for (auto& n : FItems.FTop) n->Collapse(true);
    FItems.EndUpdate();
}

void TTreeView::SetHideSelection(bool v) {
    if (v == FHideSelection) return;
    FHideSelection = v;
    Changed(chStyle);
}

void TTreeView::SetIndent(int v) {
    if (v == FIndent) return;
    FIndent = v;
    Changed(chStyle);
}

// Fills in defaults, then lets the handler change them. After a failed dispatch the handler is
// skipped and nodes keep these defaults until Clear resets the flag.
TTreeItemDraw TTreeView::CustomDrawItem(TTreeNode& node) {
    TTreeItemDraw d;
    d.Selected = node.Selected();
    d.Focused = Focused();
    d.TextColor = Font().Color;
    // Reported once, as for the grid's paint event: a failing draw handler would fail for every
    // node of every repaint.
    if (OnCustomDrawItem && !FDrawFailed)
        if (!Application().Dispatch([&] { OnCustomDrawItem(*this, node, d); })) FDrawFailed = true;
    return d;
}

TColor TTreeView::DisplayColor() const { return Color() == clDefault ? clWindow : Color(); }

// A selection that a collapse hides moves up to the collapsed node, as in a native tree,
// however the collapse came (code, a click on the button, a key): the page acts on Selected,
// which must be the node the clerk sees highlighted. Left where it was, the native tree would
// also open the parents again to show it.
void TTreeView::SelectionCollapsedInto(TTreeNode& node) {
    // Starts at the selection's parent, so collapsing the selected node itself changes nothing.
    for (TTreeNode* p = FSelected ? FSelected->FParent : nullptr; p; p = p->FParent)
        if (p == &node) {
            SetSelected(&node);
            return;
        }
}

void TTreeView::NodeExpandedByUser(TTreeNode& node, bool expanded) {
    if (node.FExpanded == expanded) return;
    node.FExpanded = expanded && node.HasChildren();
    // Done before OnCollapsed fires, so its handler already sees the moved selection.
    if (!node.FExpanded) SelectionCollapsedInto(node);
    if (expanded) Fire(OnExpanded, *this, node);
    else Fire(OnCollapsed, *this, node);
}

}  // namespace vcl
