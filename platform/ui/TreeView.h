// Tree view with nodes that carry a label; expand/collapse, selection, and a custom-draw event
// that runs before each node is painted (to give it a text colour).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Control.h"

namespace vcl {

class TTreeView;
class TTreeNodes;

class TTreeNode {
public:
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;
    ~TTreeNode();

    const std::string& Text() const { return FText; }
    void SetText(std::string s);
    TTreeNode* Parent() const { return FParent; }
    // Children.
    int Count() const { return static_cast<int>(FChildren.size()); }
    TTreeNode* Item(int i) const { return FChildren.at(static_cast<size_t>(i)).get(); }
    bool HasChildren() const { return !FChildren.empty(); }
    TTreeNode* GetFirstChild() const { return FChildren.empty() ? nullptr : FChildren.front().get(); }
    TTreeNode* GetLastChild() const { return FChildren.empty() ? nullptr : FChildren.back().get(); }
    TTreeNode* GetNextSibling() const;
    TTreeNode* GetPrevSibling() const;
    // Next node in depth-first order (children first), nullptr after the last.
    TTreeNode* GetNext() const;
    // Position among its siblings; depth (0 for top-level nodes).
    int Index() const;
    int Level() const;
    TTreeView* TreeView() const { return FTree; }

    bool Expanded() const { return FExpanded; }
    // A node without children keeps Expanded false.
    void SetExpanded(bool v);
    void Expand(bool recurse);
    void Collapse(bool recurse);
    bool Selected() const;
    // Removes the node and its subtree.
    void Delete();

    void* Data = nullptr;
    // The backend's item handle (HTREEITEM).
    void* ItemHandle = nullptr;

private:
    friend class TTreeNodes;
    friend class TTreeView;
    TTreeNode(TTreeView* tree, TTreeNode* parent, std::string text);
    TTreeView* FTree;
    TTreeNode* FParent;
    std::string FText;
    bool FExpanded = false;
    std::vector<std::unique_ptr<TTreeNode>> FChildren;
};

// The nodes of a tree view (its Items).
class TTreeNodes {
public:
    // All nodes.
    int Count() const;
    // The node at this depth-first position (EListError outside).
    TTreeNode* Item(int absoluteIndex) const;
    int TopCount() const { return static_cast<int>(FTop.size()); }
    TTreeNode* TopItem(int i) const { return FTop.at(static_cast<size_t>(i)).get(); }
    TTreeNode* GetFirstNode() const { return FTop.empty() ? nullptr : FTop.front().get(); }

    // A node after the last sibling of sibling (nullptr: at the top level, after the others).
    TTreeNode* Add(TTreeNode* sibling, std::string text);
    TTreeNode* AddFirst(TTreeNode* sibling, std::string text);
    // A node as the last (first) child of parent (nullptr: at the top level).
    TTreeNode* AddChild(TTreeNode* parent, std::string text);
    TTreeNode* AddChildFirst(TTreeNode* parent, std::string text);
    // A node just before sibling (nullptr: at the end of the top level).
    TTreeNode* Insert(TTreeNode* sibling, std::string text);
    void Delete(TTreeNode* node);
    void Clear();
    // Batches the backend's updates (the Win32 tree does not repaint in between).
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdate > 0; }

private:
    friend class TTreeView;
    friend class TTreeNode;
    explicit TTreeNodes(TTreeView* tree) : FTree(tree) {}
    TTreeNode* InsertAt(TTreeNode* parent, size_t pos, std::string text);
    std::vector<std::unique_ptr<TTreeNode>>& ListOf(TTreeNode* parent);
    TTreeView* FTree;
    std::vector<std::unique_ptr<TTreeNode>> FTop;
    int FUpdate = 0;
};

// What the custom-draw handler gets for one node and may change.
struct TTreeItemDraw {
    bool Selected = false;   // the node is the selected one
    bool Focused = false;    // ...and the tree has the focus
    TColor TextColor = clWindowText;  // set to give the node's label another colour
    TColor BackColor = clNone;        // clNone: the tree's background
    TFontStyles FontStyle = 0;
    bool DefaultDraw = true;  // the platform draws the node (false: nothing is drawn)
};

// Backend notifications of a tree view (the Win32 tree control keeps its own items).
class TTreeViewImpl : public TControlImpl {
public:
    virtual void NodeAdded(TTreeNode& node) = 0;
    virtual void NodeDeleting(TTreeNode& node) = 0;
    virtual void NodeChanged(TTreeNode& node) = 0;  // text or expanded state
    virtual void NodesCleared() = 0;
    virtual void SelectionChanged() = 0;
};

class TTreeView : public TControl {
public:
    explicit TTreeView(TControl* parent = nullptr);
    ~TTreeView() override;

    TTreeNodes& Items() { return FItems; }
    const TTreeNodes& Items() const { return FItems; }
    TTreeNode* Selected() const { return FSelected; }
    // Selects the node (nullptr: none) and fires OnChange when the selection changed; the
    // call a user's click makes too.
    void SetSelected(TTreeNode* node);
    void FullExpand();
    void FullCollapse();

    // Settings of the tree control.
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool v);
    int Indent() const { return FIndent; }
    void SetIndent(int v);
    bool ReadOnly = true;  // no label editing in place
    bool ShowLines = true, ShowButtons = true, ShowRoot = true;

    // Runs OnCustomDrawItem for the node as the backend does before painting it, and returns
    // what the handler decided.
    TTreeItemDraw CustomDrawItem(TTreeNode& node);

    bool IsFocusable() const override { return true; }
    TColor DisplayColor() const override;

    // Selection changed (node: the new selection, may be nullptr).
    std::function<void(TTreeView& sender, TTreeNode* node)> OnChange;
    std::function<void(TTreeView& sender, TTreeNode& node, TTreeItemDraw& draw)> OnCustomDrawItem;
    std::function<void(TTreeView& sender, TTreeNode& node)> OnExpanded;
    std::function<void(TTreeView& sender, TTreeNode& node)> OnCollapsed;

    // The backend reports a user's expand or collapse (no echo to the native control).
    void NodeExpandedByUser(TTreeNode& node, bool expanded);

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;

private:
    friend class TTreeNode;
    friend class TTreeNodes;
    TTreeViewImpl* TreeImpl() const { return static_cast<TTreeViewImpl*>(Impl()); }
    void NodeRemoving(TTreeNode& node);
    void SelectionCollapsedInto(TTreeNode& node);
    TTreeNodes FItems{this};
    TTreeNode* FSelected = nullptr;
    bool FHideSelection = true;
    int FIndent = 19;
    bool FDrawFailed = false;
};

}  // namespace vcl
