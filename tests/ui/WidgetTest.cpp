// The widget layer's behaviour through its public calls, in the headless backend.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/sys/SysUtils.h"
#include "platform/ui/Bevel.h"
#include "platform/ui/Button.h"
#include "platform/ui/CheckListBox.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Form.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Panel.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/headless/DialogDriver.h"
#include "platform/ui/headless/FormDriver.h"

using namespace vcl;
using vcl::headless::TDialogDriver;
using vcl::headless::TFormDriver;

namespace {

// Fixture for the tests here. The dialog and form drivers are process-wide singletons, so what one
// test records or installs would be seen by the next; both are reset on each side of the test
// body.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
    }
    // Handlers given to the drivers often capture the test's locals by reference, and those locals
    // are gone once the body returns. The reset also keeps an OnShowModal set by one test from
    // answering a ShowModal in another that counts on having no handler.
    void TearDown() override {
        TDialogDriver::Instance().Reset();
        TFormDriver::Instance().Reset();
    }
    // Returns the driver's own list, not a copy, so the size must be read again after each action.
    // A reference to one element should not be kept across a step that may show another box.
    const std::vector<headless::TRecordedMessage>& Boxes() {
        return TDialogDriver::Instance().Messages;
    }
};

// ---------------------------------------------------------------------------------------------
// Tree view
// ---------------------------------------------------------------------------------------------

std::string Dump(const TTreeNodes& items) {
    // Walks the whole tree depth first through GetNext until it gives null, writing one '>' per
    // level before the text. A top-level node has level 0 and so no mark: "ROOT|>A|>>A1|" is three
    // nested nodes.
    std::string s;
    for (TTreeNode* n = items.GetFirstNode(); n; n = n->GetNext())
        s += std::string(static_cast<size_t>(n->Level()), '>') + n->Text() + "|";
    return s;
}

// The children of ROOT grow as A; A, B; FIRST, A, B; and last FIRST, BEFORE-A, A, B, which puts A
// at index 2 among its siblings. The nodes are added out of display order on purpose, so the dump
// proves placement and not just insertion order.
TEST_F(UiTest, TreeNodesAddAsChildSiblingOrTopLevelAndKeepOrder) {
    TTreeView tv;
    TTreeNode* root = tv.Items().Add(nullptr, "ROOT");
    TTreeNode* a = tv.Items().AddChild(root, "A");
    TTreeNode* a1 = tv.Items().AddChild(a, "A1");
    tv.Items().Add(a, "B");  // sibling of A: last child of ROOT
    tv.Items().AddChildFirst(root, "FIRST");
    tv.Items().AddChild(nullptr, "TOP2");  // top level, after ROOT
    tv.Items().Insert(a, "BEFORE-A");

    EXPECT_EQ(Dump(tv.Items()), "ROOT|>FIRST|>BEFORE-A|>A|>>A1|>B|TOP2|");
    EXPECT_EQ(tv.Items().Count(), 7);
    EXPECT_EQ(tv.Items().TopCount(), 2);
    EXPECT_EQ(root->Count(), 4);
    EXPECT_EQ(root->Item(2), a);
    EXPECT_EQ(a1->Parent(), a);
    EXPECT_EQ(a1->Level(), 2);
    EXPECT_EQ(a->Index(), 2);
    // Item on the node collection counts through the whole tree in display order, unlike Item on a
    // node, which counts its direct children. ROOT is 0, FIRST 1, BEFORE-A 2, A 3 and A1 4; with
    // seven nodes the last valid index is 6, so 7 throws.
    EXPECT_EQ(tv.Items().Item(4), a1);
    EXPECT_THROW(tv.Items().Item(7), EListError);
    EXPECT_EQ(root->Parent(), nullptr);
}

TEST_F(UiTest, TreeExpandCollapseAndNodesWithoutChildrenStayCollapsed) {
    TTreeView tv;
    TTreeNode* root = tv.Items().Add(nullptr, "ROOT");
    TTreeNode* a = tv.Items().AddChild(root, "A");
    TTreeNode* leaf = tv.Items().AddChild(a, "LEAF");
    EXPECT_FALSE(root->Expanded());

    tv.FullExpand();
    EXPECT_TRUE(root->Expanded());
    EXPECT_TRUE(a->Expanded());
    EXPECT_FALSE(leaf->Expanded());  // nothing to show below it

    tv.FullCollapse();
    EXPECT_FALSE(root->Expanded());
    EXPECT_FALSE(a->Expanded());

    // The false argument opens this node alone. A was closed by FullCollapse and must stay closed
    // although its parent is now open.
    root->Expand(false);
    EXPECT_TRUE(root->Expanded());
    EXPECT_FALSE(a->Expanded());
}

TEST_F(UiTest, TreeSelectionEventsFollowSelectDeleteAndClear) {
    TTreeView tv;
    std::vector<TTreeNode*> changes;
    // Records the node passed to each change event, with null meaning that nothing is selected.
    // The entries are compared as addresses only, since a recorded node may have been deleted
    // since.
    tv.OnChange = [&](TTreeView&, TTreeNode* n) { changes.push_back(n); };
    TTreeNode* root = tv.Items().Add(nullptr, "ROOT");
    TTreeNode* a = tv.Items().AddChild(root, "A");
    TTreeNode* a1 = tv.Items().AddChild(a, "A1");

    tv.SetSelected(a1);
    tv.SetSelected(a1);  // no change, no event
    EXPECT_TRUE(a1->Selected());
    ASSERT_EQ(changes.size(), 1u);

    // Neither a nor a1 may be used after this call. The selection has to be dropped along with the
    // subtree, and the event carries null so that a handler never receives a deleted node.
    a->Delete();  // the selection was inside the deleted subtree
    EXPECT_EQ(tv.Selected(), nullptr);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), nullptr);
    EXPECT_EQ(root->Count(), 0);
    EXPECT_FALSE(root->Expanded());

    tv.SetSelected(root);
    // Clearing with ROOT selected fires one more event. The four are: a1 selected, null from the
    // delete, ROOT selected, null from the clear.
    tv.Items().Clear();
    EXPECT_EQ(tv.Selected(), nullptr);
    EXPECT_EQ(tv.Items().Count(), 0);
    EXPECT_EQ(changes.size(), 4u);
}

TEST_F(UiTest, TreeCustomDrawGivesNodeSelectionAndTakesTextColour) {
    TTreeView tv;
    TTreeNode* root = tv.Items().Add(nullptr, "ROOT");
    TTreeNode* a = tv.Items().AddChild(root, "A");
    std::vector<std::string> drawn;
    // The draw record is passed by reference, so what the handler writes into it comes back as the
    // result of CustomDrawItem. A node the handler leaves alone keeps the tree's font colour and
    // its default drawing.
    tv.OnCustomDrawItem = [&](TTreeView&, TTreeNode& n, TTreeItemDraw& d) {
        drawn.push_back(n.Text());
        if (d.Selected) d.TextColor = clRed;
    };
    tv.SetSelected(a);
    TTreeItemDraw da = tv.CustomDrawItem(*a);
    TTreeItemDraw dr = tv.CustomDrawItem(*root);
    EXPECT_TRUE(da.Selected);
    EXPECT_FALSE(da.Focused);  // the tree has no focus: the red still applies
    EXPECT_EQ(da.TextColor, clRed);
    EXPECT_FALSE(dr.Selected);
    EXPECT_EQ(dr.TextColor, tv.Font().Color);
    EXPECT_TRUE(dr.DefaultDraw);
    EXPECT_EQ(drawn, (std::vector<std::string>{"A", "ROOT"}));
}

// ---------------------------------------------------------------------------------------------
// Errors in event handlers
// ---------------------------------------------------------------------------------------------

TEST_F(UiTest, AnErrorLeavingAHandlerIsShownOnceAndTheUiGoesOn) {
    TForm f;
    TButton inner(&f), outer(&f), after(&f);
    int outerRest = 0, afterClicks = 0;
    // The exception is caught where the inner button fires its event, so it never unwinds through
    // the outer handler. That is why outerRest reaches 1 and only one box appears, not a second
    // one from the outer click.
    inner.OnClick = [](TControl&) { throw EDatabaseError("conexão perdida"); };
    // The outer handler clicks the inner button; its error is reported there and the outer
    // handler goes on.
    outer.OnClick = [&](TControl&) {
        inner.Click();
        ++outerRest;
    };
    after.OnClick = [&](TControl&) { ++afterClicks; };

    outer.Click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "conexão perdida");
    EXPECT_EQ(Boxes()[0].Type, TMsgDlgType::mtError);
    EXPECT_EQ(Boxes()[0].Title(), "Erro");
    EXPECT_EQ(outerRest, 1);

    after.Click();
    EXPECT_EQ(afterClicks, 1);
    EXPECT_EQ(Boxes().size(), 1u);
}

// Both handlers throw, yet only the runtime_error gives a box; EAbort ends its handler silently.
// In each control the new value is stored before the event fires, so the text and the check mark
// survive the error.
TEST_F(UiTest, ErrorReportTakesWhatOfStdExceptionsAndIgnoresAbort) {
    TForm f;
    TEdit e(&f);
    TCheckListBox l(&f);
    l.Items().Add("x");
    e.OnChange = [](TControl&) { throw std::runtime_error("falhou"); };
    l.OnClickCheck = [](TControl&) { throw EAbort("silencioso"); };
    e.SetText("abc");
    l.SetChecked(0, true);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "falhou");
    EXPECT_EQ(e.Text(), "abc");
    EXPECT_TRUE(l.Checked(0));
}

TEST_F(UiTest, ApplicationOnExceptionReplacesTheBox) {
    std::vector<std::string> seen;
    Application().OnException = [&](const std::string& m) { seen.push_back(m); };
    TForm f;
    TButton b(&f);
    b.OnClick = [](TControl&) { throw Exception("x"); };
    b.Click();
    // The fixture resets only the two drivers, not Application. This handler holds a reference to
    // the local list, so it has to be removed before the test ends, or a later error would write
    // into a dead vector.
    Application().OnException = nullptr;
    EXPECT_EQ(seen, std::vector<std::string>{"x"});
    EXPECT_TRUE(Boxes().empty());
}

// ---------------------------------------------------------------------------------------------
// Modal forms, close query, Esc and Enter
// ---------------------------------------------------------------------------------------------

// A small dialog shaped like the module's editors.
struct TDialog : TForm {
    // The controls are members with the form as parent. They are constructed after the TForm base
    // and destroyed before it, so the parent outlives each of them.
    TEdit EName{this};
    TComboBox CKind{this};
    TButton BtOk{this};
    TButton BtCancel{this};
    int Queries = 0;
    TDialog() {
        SetName("TDialog");
        EName.SetName("EName");
        CKind.SetName("CKind");
        BtOk.SetName("BtOk");
        BtOk.SetCaption("OK");
        BtOk.SetModalResult(mrOk);
        BtCancel.SetName("BtCancel");
        BtCancel.SetCaption("Cancelar");
        BtCancel.SetModalResult(mrCancel);
        // Makes Esc anywhere in the dialog press this button, whose modal result then closes the
        // form.
        BtCancel.SetCancel(true);
        CKind.Items().Add("A");
        CKind.Items().Add("B");
        // Runs for each attempt to close, refused ones included, and Queries counts them. The can
        // flag arrives as true, so returning without touching it lets the form close. Tests that
        // assign their own OnCloseQuery replace this check and its counter.
        OnCloseQuery = [this](TForm&, bool& can) {
            ++Queries;
            // Only OK is validated. Cancel, Esc and the close box pass straight through, so a user
            // can always leave with an empty name.
            if (ModalResult() != mrOk) return;
            if (EName.Text().empty()) {
                ShowMessage("Campo inválido");
                EName.SetFocus();
                can = false;
            }
        };
    }
};

TEST_F(UiTest, ModalResultEndsTheFormOnlyWhenTheCloseQueryAgrees) {
    TDialog d;
    // The handler runs inside ShowModal, in place of the user, and gets the form being shown. All
    // its checks are made while the form is still modal; ShowModal returns after it ends.
    TFormDriver::Instance().Expect([](TForm& f) {
        auto& dlg = static_cast<TDialog&>(f);
        headless::Get<TButton>(f, "BtOk").Click();  // refused: the name is empty
        EXPECT_TRUE(dlg.Visible());
        // A refused close puts the modal result back to mrNone. The result therefore tells whether
        // the form is still waiting for an answer, and the next click on OK starts a fresh
        // attempt.
        EXPECT_EQ(dlg.ModalResult(), mrNone);
        EXPECT_TRUE(dlg.EName.Focused());
        dlg.EName.TypeText("abc");
        headless::GetByCaption<TButton>(f, "OK").Click();
    });
    EXPECT_EQ(d.ShowModal(), mrOk);
    EXPECT_FALSE(d.Visible());
    // One query for the refused click and one for the accepted one. Only the first showed a
    // message, hence the single box.
    EXPECT_EQ(d.Queries, 2);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "Campo inválido");
    EXPECT_EQ(TFormDriver::Instance().Shown, std::vector<std::string>{"TDialog"});
}

TEST_F(UiTest, EscPressesTheCancelButtonWithoutTheChecks) {
    TDialog d;
    // The key goes to the edit, not to the button, and finds the cancel button through the form.
    // EName is empty here, so an empty message list proves that the check for OK was skipped.
    TFormDriver::Instance().OnShowModal = [](TForm& f) {
        static_cast<TDialog&>(f).EName.PressKey(vkEscape);
    };
    EXPECT_EQ(d.ShowModal(), mrCancel);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(UiTest, AFormLeftOpenByTheTestIsClosedLikeTheCloseBox) {
    TDialog d;
    d.EName.SetText("x");
    // Without a handler ShowModal does not wait; the form is closed at once and answers mrCancel.
    // This relies on the fixture having cleared the handlers of earlier tests.
    EXPECT_EQ(d.ShowModal(), mrCancel);  // no handler at all
    int closes = 0;
    d.OnClose = [&](TForm&, TCloseAction&) { ++closes; };
    // A handler that does nothing leaves the form open when it returns. The driver then closes it
    // in the usual way, so OnClose still runs, exactly once.
    TFormDriver::Instance().Expect([](TForm&) {});
    EXPECT_EQ(d.ShowModal(), mrCancel);
    EXPECT_EQ(closes, 1);
}

TEST_F(UiTest, CloseActionNoneKeepsTheModalFormOpen) {
    TDialog d;
    // The name must be filled in, or the close query would refuse first and OnClose would not be
    // reached.
    d.EName.SetText("x");
    int tries = 0;
    d.OnClose = [&](TForm&, TCloseAction& a) {
        // The first attempt is answered with caNone, which keeps the form open even though the
        // close query agreed. The second leaves the action as it came and the form closes, so
        // tries ends at 2.
        if (++tries == 1) a = caNone;
    };
    TFormDriver::Instance().Expect([&](TForm& f) {
        d.BtOk.Click();
        EXPECT_TRUE(f.Visible());
        d.BtOk.Click();
        // After an accepted close the form may still count as modal until ShowModal returns, but
        // then it must carry a result. The one state ruled out is modal with mrNone, which would
        // mean it is still waiting.
        EXPECT_FALSE(f.Modal() && f.ModalResult() == mrNone);
    });
    EXPECT_EQ(d.ShowModal(), mrOk);
    EXPECT_EQ(tries, 2);
}

TEST_F(UiTest, AnErrorInTheCloseQueryKeepsTheFormOpenAndIsShown) {
    TDialog d;
    bool fail = true;
    // Replaces the dialog's own query, so the empty name plays no part here. An exception counts
    // as a refusal: the form stays, the result goes back to mrNone, and the error is shown as a
    // box.
    d.OnCloseQuery = [&](TForm&, bool&) {
        if (fail) throw Exception("ruim");
    };
    TFormDriver::Instance().Expect([&](TForm& f) {
        d.BtOk.Click();
        EXPECT_EQ(f.ModalResult(), mrNone);
        fail = false;
        d.BtOk.Click();
    });
    EXPECT_EQ(d.ShowModal(), mrOk);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "ruim");
}

TEST_F(UiTest, ModalFormsNestAndAnswerInOrder) {
    TDialog outer;
    outer.SetName("Outer");
    TDialog inner;
    inner.SetName("Inner");
    // Each typed character fires OnChange, so the text typed into the outer form must be a single
    // letter. A second letter would open the inner form again with no handler left, and that
    // ShowModal would answer mrCancel.
    outer.EName.OnChange = [&](TControl&) { EXPECT_EQ(inner.ShowModal(), mrOk); };
    // Expected handlers are used up in the order the forms are shown, not the order they finish.
    // The outer one starts first and stays suspended in TypeText until the inner form has closed;
    // only then does it click its own OK.
    TFormDriver::Instance().Expect([&](TForm&) { outer.EName.TypeText("a"); outer.BtOk.Click(); });
    TFormDriver::Instance().Expect([&](TForm&) { inner.EName.TypeText("b"); inner.BtOk.Click(); });
    EXPECT_EQ(outer.ShowModal(), mrOk);
    EXPECT_EQ(TFormDriver::Instance().Shown, (std::vector<std::string>{"Outer", "Inner"}));
    // Each ShowModal must undo its own nesting level. A count left above 0 would mean that a form
    // ended without restoring it.
    EXPECT_EQ(Application().ModalLevel(), 0);
}

// ---------------------------------------------------------------------------------------------
// Focus, tab order, Enter as Tab
// ---------------------------------------------------------------------------------------------

TEST_F(UiTest, TabOrderFollowsSetTabOrderAndSkipsWhatCannotFocus) {
    TForm f;
    TEdit code(&f), name(&f);
    TPanel panel(&f);
    TComboBox kind(&panel);
    TLabel label(&panel);
    TButton ok(&f), hidden(&f), disabled(&f);
    hidden.Hide();
    disabled.SetEnabled(false);
    // Set as the editor dialog does: code last.
    name.SetTabOrder(0);
    panel.SetTabOrder(1);
    ok.SetTabOrder(2);
    code.SetTabOrder(5);
    auto list = f.TabOrderList();
    // The panel takes no focus itself; its place, 1, is filled by the combo box inside it. The
    // label cannot take focus, and the hidden and disabled buttons are left out, so four of the
    // controls remain.
    EXPECT_EQ(list, (std::vector<TControl*>{&name, &kind, &ok, &code}));
    EXPECT_EQ(f.FindNextControl(&code, true), &name);  // wraps
    EXPECT_EQ(f.FindNextControl(&name, false), &code);
    EXPECT_EQ(f.FindNextControl(nullptr, true), &name);
    // Without its tab stop the edit is passed over, and the step forward from ok wraps to name.
    // The third argument set to false on the second call ignores tab stops, so the same step
    // reaches code again.
    code.SetTabStop(false);
    EXPECT_EQ(f.FindNextControl(&ok, true), &name);
    EXPECT_EQ(f.FindNextControl(&ok, true, false), &code);
}

TEST_F(UiTest, EnterAsTabMovesThroughTheFieldsAndThenPressesTheFocusedButton) {
    TDialog d;
    d.EName.SetTabOrder(0);
    d.CKind.SetTabOrder(1);
    d.BtOk.SetTabOrder(2);
    d.BtCancel.SetTabOrder(3);
    // The editor's key handler: Enter goes to the next control and is discarded.
    auto enterAsTab = [&](TControl& c, char& k) {
        if (k == '\r') {
            // Moves on from the control that got the key. Setting k to 0 afterwards marks the key
            // as used, so the field does not process the Enter as well.
            d.SelectNext(&c, true);
            k = 0;
        }
    };
    d.EName.OnKeyPress = enterAsTab;
    d.CKind.OnKeyPress = enterAsTab;
    std::vector<std::string> entered;
    // Set before the form is shown, so the first focus on EName is logged too. BtOk gets no key
    // handler: once it has the focus, Enter presses it and ends the dialog.
    for (TControl* c : std::vector<TControl*>{&d.EName, &d.CKind, &d.BtOk})
        c->OnEnter = [&](TControl& s) { entered.push_back(s.Name()); };
    TFormDriver::Instance().Expect([&](TForm& f) {
        EXPECT_EQ(f.ActiveControl(), &d.EName);  // first in tab order on show
        d.EName.TypeText("x");
        d.EName.PressKey(vkReturn);
        EXPECT_TRUE(d.CKind.Focused());
        d.CKind.SetItemIndex(0);
        d.CKind.PressKey(vkReturn);
        EXPECT_TRUE(d.BtOk.Focused());
        d.BtOk.PressKey(vkReturn);  // a focused button takes Enter
    });
    EXPECT_EQ(d.ShowModal(), mrOk);
    EXPECT_EQ(entered, (std::vector<std::string>{"EName", "CKind", "BtOk"}));
}

TEST_F(UiTest, TabKeyAndReturnIsTabAndDefaultButton) {
    TForm f;
    TEdit a(&f), b(&f);
    TButton def(&f);
    int defClicks = 0;
    def.SetDefault(true);
    def.OnClick = [&](TControl&) { ++defClicks; };
    f.Show();
    EXPECT_TRUE(a.Focused());
    a.PressKey(vkTab);
    EXPECT_TRUE(b.Focused());
    b.PressKey(vkTab, ssShift);
    EXPECT_TRUE(a.Focused());
    a.PressKey(vkReturn);  // not Enter-as-Tab: the default button
    EXPECT_EQ(defClicks, 1);
    EXPECT_TRUE(a.Focused());
    // With a default button on the form, ReturnIsTab has no effect: Enter clicks the button a
    // second time and the focus stays. Only after SetDefault(false) does the same key move the
    // focus to b.
    a.ReturnIsTab = true;
    a.PressKey(vkReturn);
    EXPECT_EQ(defClicks, 2);  // the dialog key comes first, as in the class library
    def.SetDefault(false);
    a.PressKey(vkReturn);
    EXPECT_TRUE(b.Focused());
}

TEST_F(UiTest, FocusMovedInsideOnExitWins) {
    TForm f;
    TEdit cofins(&f), other(&f);
    TButton gravar(&f);
    // Tab is on its way to the next edit when OnExit sends the focus elsewhere. The move made by
    // the handler stands and the interrupted one is dropped, so the other edit never sees OnEnter
    // and the button sees it once.
    cofins.OnExit = [&](TControl&) { gravar.SetFocus(); };
    std::vector<std::string> log;
    other.OnEnter = [&](TControl&) { log.push_back("other"); };
    gravar.OnEnter = [&](TControl&) { log.push_back("gravar"); };
    f.Show();
    ASSERT_TRUE(cofins.Focused());
    cofins.PressKey(vkTab);
    EXPECT_TRUE(gravar.Focused());
    EXPECT_EQ(log, std::vector<std::string>{"gravar"});
}

TEST_F(UiTest, KeyPreviewSeesKeysFirstAndCanConsumeThem) {
    TForm f;
    TEdit e(&f);
    f.SetKeyPreview(true);
    int formKeys = 0, editKeys = 0;
    bool closed = false;
    // The key is passed by reference, and setting it to 0 stops it before the edit. 'A' reaches
    // both handlers and Esc only this one, which gives 2 keys for the form and 1 for the edit.
    f.OnKeyDown = [&](TControl&, int& k, TShiftState) {
        ++formKeys;
        if (k == vkEscape) { closed = true; k = 0; }
    };
    e.OnKeyDown = [&](TControl&, int&, TShiftState) { ++editKeys; };
    f.Show();
    e.PressKey('A');
    e.PressKey(vkEscape, ssShift | ssCtrl);
    EXPECT_TRUE(closed);
    EXPECT_EQ(formKeys, 2);
    EXPECT_EQ(editKeys, 1);
    // The key code is the capital letter, but without Shift the character typed is the small one.
    EXPECT_EQ(e.Text(), "a");
}

TEST_F(UiTest, AFocusedFieldShowsItsFocusColour) {
    TForm f;
    TEdit a(&f), b(&f);
    const TColor pale = RGBToColor(255, 255, 232);
    a.SetFocusColor(pale);
    b.SetFocusColor(pale);
    f.Show();
    // The shown colour is worked out from the focus each time it is asked for. The field's own
    // colour is not overwritten, so it comes back as soon as the focus leaves.
    EXPECT_EQ(a.DisplayColor(), pale);
    EXPECT_EQ(b.DisplayColor(), clWindow);
    b.SetFocus();
    EXPECT_EQ(a.DisplayColor(), clWindow);
    EXPECT_EQ(b.DisplayColor(), pale);
}

TEST_F(UiTest, AFocusBorderFollowsTheFocusInEditsAndLists) {
    TForm f;
    TEdit a(&f), plain(&f);
    TComboBox c(&f);
    const TColor blue = TPanel::LunaBorder;
    a.SetFocusBorderColor(blue);
    c.SetFocusBorderColor(blue);
    f.Show();
    ASSERT_TRUE(a.Focused());
    EXPECT_EQ(a.DisplayBorderColor(), blue);
    EXPECT_EQ(c.DisplayBorderColor(), clNone);
    c.SetFocus();  // focus moves from the edit to the list: the border goes with it
    EXPECT_EQ(a.DisplayBorderColor(), clNone);
    EXPECT_EQ(c.DisplayBorderColor(), blue);
    plain.SetFocus();  // a field without the setting draws none, focused or not
    EXPECT_EQ(plain.DisplayBorderColor(), clNone);
    EXPECT_EQ(c.DisplayBorderColor(), clNone);
    a.SetFocus();
    // The setting has to act at once on a field that already has the focus, not only the next time
    // the focus arrives.
    a.SetFocusBorderColor(clNone);  // switched off while focused
    EXPECT_EQ(a.DisplayBorderColor(), clNone);
}

// ---------------------------------------------------------------------------------------------
// Edits, lists, check lists
// ---------------------------------------------------------------------------------------------

TEST_F(UiTest, EditTypingHonoursCaseLengthReadOnlyAndNumbers) {
    TForm f;
    TEdit e(&f);
    int changes = 0;
    e.OnChange = [&](TControl&) { ++changes; };
    e.SetCharCase(ecUpperCase);
    e.SetMaxLength(5);
    // The limit counts characters, not bytes: the five kept here take seven bytes in UTF-8. The
    // sixth, x, is refused and fires no event, so changes stops at 5.
    e.TypeText("ação x");
    EXPECT_EQ(e.Text(), "AÇÃO ");
    EXPECT_EQ(changes, 5);
    // KeyPress takes the character by reference, so a variable is needed. 8 is the backspace
    // character, and here it removes the trailing space.
    char back = 8;
    e.KeyPress(back);
    EXPECT_EQ(e.Text(), "AÇÃO");
    // The length limit applies to typing only, while the upper case applies to assigned text too.
    // The text is now far over five characters, so the selection made next is what lets a typed
    // letter in, by replacing it all.
    e.SetText("assigned text is kept whole");
    EXPECT_EQ(e.Text(), "ASSIGNED TEXT IS KEPT WHOLE");
    e.SelectAll();
    e.TypeText("n");
    EXPECT_EQ(e.Text(), "N");

    e.SetReadOnly(true);
    e.TypeText("zz");
    EXPECT_EQ(e.Text(), "N");

    TEdit num(&f);
    num.SetEditType(etNumeric);
    // The numeric edit drops the letter and the point one by one and goes on with the next
    // character, so "-1a2.3" leaves "-123". The minus is accepted here as the first character.
    num.TypeText("-1a2.3");
    EXPECT_EQ(num.Text(), "-123");
    TEdit dec(&f);
    dec.SetEditType(etFloat);
    dec.Precision = 2;
    f.Show();
    dec.SetFocus();
    dec.TypeText("1.6x5");
    // A typed point becomes the decimal separator in use and the x is dropped. The expected text
    // is built from FormatSettings, so the test holds with a comma as well as with a point.
    EXPECT_EQ(dec.Text(), std::string("1") + FormatSettings.DecimalSeparator + "65");
    num.SetFocus();  // leaving shows the two decimals
    EXPECT_EQ(dec.Text(), FormatFloat("0.00", 1.65));
}

TEST_F(UiTest, ComboBoxIsAChoiceAmongItems) {
    TForm f;
    TComboBox c(&f);
    int changes = 0;
    c.OnChange = [&](TControl&) { ++changes; };
    EXPECT_EQ(c.ItemIndex(), -1);
    c.Items().Add("CRÉDITO");
    c.Items().Add("DÉBITO");
    c.SetItemIndex(1);
    EXPECT_EQ(c.Text(), "DÉBITO");
    c.SetText("crédito");  // the item's text without regard to case, as the list finds it
    EXPECT_EQ(c.ItemIndex(), 0);
    EXPECT_EQ(c.Text(), "CRÉDITO");
    c.SetText("CRÉDIT");  // the whole text only
    EXPECT_EQ(c.ItemIndex(), -1);
    EXPECT_EQ(c.Text(), "");
    // With two items the valid indexes are 0 and 1. A larger one means no selection; it does not
    // throw and does not pick the last item.
    c.SetItemIndex(7);
    EXPECT_EQ(c.ItemIndex(), -1);
    EXPECT_EQ(changes, 0);  // programmatic changes fire nothing
    c.SelectByUser(0);
    EXPECT_EQ(changes, 1);
    // An arrow key counts as a change by the user, so it moves from item 0 to item 1 and fires the
    // event, as SelectByUser did.
    c.PressKey(vkDown);
    EXPECT_EQ(c.Text(), "DÉBITO");
    EXPECT_EQ(changes, 2);
    // The deleted item is the selected one. The selection is cleared instead of sliding to the
    // item that remains.
    c.Items().Delete(1);
    EXPECT_EQ(c.ItemIndex(), -1);
    c.Items().Clear();
    EXPECT_EQ(c.Text(), "");
}

TEST_F(UiTest, CheckListTogglesFireOnClickCheckOnlyForUsersAndChanges) {
    TForm f;
    TCheckListBox l(&f);
    std::vector<std::string> log;
    l.OnClickCheck = [&](TControl& s) { log.push_back(s.Name()); };
    l.SetName("eLojas");
    l.Items().Add("LOJA 1");
    l.Items().Add("COMERCIAL");
    EXPECT_FALSE(l.Checked(0));
    l.CheckAll();
    EXPECT_TRUE(l.Checked(1));
    EXPECT_TRUE(log.empty());
    l.SetChecked(1, true);  // no change
    EXPECT_TRUE(log.empty());
    // A single SetChecked that really changes the mark does fire the event, unlike CheckAll. The
    // three entries in the log are this call, the toggle of item 0 to off, and the space bar
    // turning it on again.
    l.SetChecked(1, false);
    l.ToggleByUser(0);
    EXPECT_FALSE(l.Checked(0));
    EXPECT_EQ(l.ItemIndex(), 0);
    l.PressKey(vkSpace);
    EXPECT_TRUE(l.Checked(0));
    EXPECT_EQ(log.size(), 3u);
    // Marks belong to their items: a new item starts unchecked and the others keep theirs. After
    // Clear, the new item 0 must not pick up the mark of the old one.
    l.Items().Add("IMPORTADORA");
    EXPECT_FALSE(l.Checked(2));
    EXPECT_TRUE(l.Checked(0));
    l.Items().Clear();
    l.Items().Add("X");
    EXPECT_FALSE(l.Checked(0));
    EXPECT_THROW(l.Checked(1), EListError);
}

// ---------------------------------------------------------------------------------------------
// Layout and pages
// ---------------------------------------------------------------------------------------------

TEST_F(UiTest, AlignAndAnchorsLayOutChildrenWhenTheParentResizes) {
    TForm f;
    // With no border the client area is as large as the form's bounds, so the expected rectangles
    // can be written with the full 800 and 600.
    f.SetBorderStyle(bsNone);
    f.SetBounds(0, 0, 800, 600);
    TPanel bar(&f);
    bar.SetHeight(32);
    bar.SetAlign(alBottom);
    TPanel top(&f);
    top.SetHeight(20);
    top.SetAlign(alTop);
    TLabel fill(&f);
    fill.SetAlign(alClient);
    TButton right(&bar);
    // The bar is already 800 wide here, as it was aligned before its children were added. The
    // button sits at 716, leaving 6 pixels to the right edge; at a width of 1000 the anchor keeps
    // those 6 and moves it to 916.
    right.SetBounds(800 - 2 - 78 - 4, 2, 78, 27);
    right.SetAnchors(akTop | akRight);
    TEdit stretch(&bar);
    stretch.SetBounds(10, 2, 100, 20);
    stretch.SetAnchors(akLeft | akTop | akRight);

    EXPECT_EQ(bar.BoundsRect(), Rect(0, 568, 800, 600));
    EXPECT_EQ(top.BoundsRect(), Rect(0, 0, 800, 20));
    EXPECT_EQ(fill.BoundsRect(), Rect(0, 20, 800, 568));

    f.SetBounds(0, 0, 1000, 700);
    EXPECT_EQ(bar.BoundsRect(), Rect(0, 668, 1000, 700));
    EXPECT_EQ(fill.BoundsRect(), Rect(0, 20, 1000, 668));
    EXPECT_EQ(right.Left(), 1000 - 2 - 78 - 4);
    // Anchored on both sides, the edit keeps both margins and takes up the 200 pixels the form
    // gained: 100 becomes 300.
    EXPECT_EQ(stretch.Width(), 300);

    // A hidden control gives up its place in the layout, so the client-aligned label grows by the
    // bar's 32 pixels, from 668 down to 700.
    bar.Hide();
    EXPECT_EQ(fill.BoundsRect(), Rect(0, 20, 1000, 700));
}

TEST_F(UiTest, FontsAreInheritedUntilSet) {
    TForm f;
    TFont arial;
    arial.Name = "Arial";
    arial.Charset = 0;
    f.SetFont(arial);
    TPanel p(&f);
    TLabel l(&p);
    EXPECT_EQ(l.Font().Name, "Arial");
    // The first change of one property gives the label a font of its own, starting from the
    // inherited one. It keeps the name Arial from that moment, and a later change to the form's
    // font reaches the panel but not the label.
    l.SetFontStyle(fsBold);
    l.SetFontColor(RGBToColor(8, 55, 114));
    EXPECT_EQ(l.Font().Name, "Arial");
    EXPECT_TRUE(l.Font().Bold());
    EXPECT_FALSE(p.Font().Bold());
    TFont segoe = arial;
    segoe.Name = "Segoe UI";
    f.SetFont(segoe);
    EXPECT_EQ(p.Font().Name, "Segoe UI");
    EXPECT_EQ(l.Font().Name, "Arial");  // has its own now
}

TEST_F(UiTest, PageControlSwitchesPagesAndOnlyUserChangesFireEvents) {
    TForm f;
    TPageControl pc(&f);
    TTabSheet p1(&pc), p2(&pc), p3(&pc);
    p1.SetCaption("Centro de Custos");
    p2.SetCaption("Tabela IBPT");
    p3.SetCaption("Parametrizações Fiscal");
    TEdit onP1(&p1), onP3(&p3);
    int changes = 0;
    pc.OnChange = [&](TControl&) { ++changes; };
    EXPECT_EQ(pc.PageCount(), 3);
    EXPECT_EQ(pc.ActivePageIndex(), 0);
    pc.SetActivePageIndex(1);
    EXPECT_EQ(pc.ActivePage(), &p2);
    EXPECT_TRUE(p2.Visible());
    EXPECT_FALSE(p1.Visible());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(f.TabOrderList(), std::vector<TControl*>{&pc});  // nothing on the hidden pages

    bool allow = false;
    // Runs before the page is switched and can refuse it. The refused attempt leaves page 1 active
    // and fires no OnChange, so only the second attempt is counted.
    pc.OnChanging = [&](TControl&, bool& a) { a = allow; };
    pc.SelectTabByUser(2);
    EXPECT_EQ(pc.ActivePageIndex(), 1);
    allow = true;
    pc.SelectTabByUser(2);
    EXPECT_EQ(pc.ActivePageIndex(), 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.TabOrderList(), (std::vector<TControl*>{&pc, &onP3}));
    EXPECT_EQ(p3.PageIndex(), 2);
    EXPECT_TRUE(p3.ClientRect().Width() > 0 || pc.Width() == 0);
}

TEST_F(UiTest, ControlsDestroyedInAnyOrderLeaveNoDanglingLinks) {
    // Held by pointers so that the test chooses the order of destruction: the parent goes first,
    // then the form, and the child last. Each destructor has to unlink itself from both parent and
    // children, or the later ones would follow pointers to dead objects.
    auto f = std::make_unique<TForm>();
    auto panel = std::make_unique<TPanel>(f.get());
    auto edit = std::make_unique<TEdit>(panel.get());
    f->Show();
    EXPECT_EQ(f->ActiveControl(), edit.get());
    panel.reset();  // the edit is orphaned, the form forgets its focus
    EXPECT_EQ(f->ActiveControl(), nullptr);
    EXPECT_EQ(edit->Parent(), nullptr);
    EXPECT_EQ(f->ControlCount(), 0);
    f.reset();
    edit.reset();
}

TEST_F(UiTest, CloseOfAModelessFormAsksAndHidesOrReleases) {
    TForm f;
    bool can = false;
    f.OnCloseQuery = [&](TForm&, bool& c) { c = can; };
    int released = 0;
    f.OnRelease = [&](TForm&) { ++released; };
    f.Show();
    f.Close();
    EXPECT_TRUE(f.Visible());
    can = true;
    // The form lives on the stack and must not really be deleted. caFree hides it, marks it as
    // released and calls OnRelease once, which is why its state can still be read afterwards.
    f.OnClose = [](TForm&, TCloseAction& a) { a = caFree; };
    f.Close();
    EXPECT_FALSE(f.Visible());
    EXPECT_TRUE(f.Released());
    EXPECT_EQ(released, 1);
}

TEST_F(UiTest, QueuedCallsRunFromProcessMessages) {
    std::vector<int> ran;
    Application().QueueCall([&] { ran.push_back(1); });
    // Queued after a call that works, to show that an error in a queued call becomes a message box
    // and does not escape from ProcessMessages.
    Application().QueueCall([&] { throw Exception("na fila"); });
    EXPECT_TRUE(ran.empty());
    Application().ProcessMessages();
    EXPECT_EQ(ran, std::vector<int>{1});
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "na fila");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The keyboard as a clerk uses it on any form
// ---------------------------------------------------------------------------------------------

namespace {

TEST_F(UiTest, AnEditReachedByTabOrEnterHasItsTextReplacedByTyping) {
    TForm f;
    TEdit a(&f), cst(&f);
    cst.SetMaxLength(2);
    cst.SetText("12");
    a.ReturnIsTab = true;
    f.Show();
    ASSERT_TRUE(a.Focused());
    a.PressKey(vkTab);
    ASSERT_TRUE(cst.Focused());
    // Arriving by Tab selects the whole text. The box is full with 2 characters out of 2, so
    // without the selection the typed 5 would be refused.
    EXPECT_TRUE(cst.AllSelected());
    cst.TypeText("5");  // full box: typing replaces, not refused
    EXPECT_EQ(cst.Text(), "5");
    cst.PressKey(vkTab, ssShift);
    a.PressKey(vkReturn);  // Enter as Tab
    EXPECT_TRUE(cst.AllSelected());
    cst.TypeText("07");
    EXPECT_EQ(cst.Text(), "07");
    // Focus set by the program (or a click) leaves the text as it is.
    a.SetFocus();
    cst.SetFocus();
    EXPECT_FALSE(cst.AllSelected());
}

TEST_F(UiTest, ButtonAcceleratorsAnswerWithAltAlwaysAndAloneFromAButton) {
    TForm f;
    TEdit e(&f);
    TButton sim(&f), nao(&f), plain(&f);
    sim.SetCaption("&Sim");
    nao.SetCaption("&Não");
    plain.SetCaption("Salvar && sair");  // "&&" is a literal ampersand, no accelerator
    std::string clicks;
    sim.OnClick = [&](TControl&) { clicks += "S"; };
    nao.OnClick = [&](TControl&) { clicks += "N"; };
    plain.OnClick = [&](TControl&) { clicks += "P"; };
    f.Show();
    ASSERT_TRUE(e.Focused());
    e.PressKey('S');  // an edit takes the letter itself
    EXPECT_EQ(clicks, "");
    e.PressKey('N', ssAlt);
    EXPECT_EQ(clicks, "N");
    // From here a button has the focus, and a plain letter is enough to press any button with that
    // accelerator, the focused one or another. S and N add to the earlier Alt+N and give "NSN",
    // which the remaining keys must not change.
    sim.SetFocus();
    sim.PressKey('S');
    sim.PressKey('N');
    sim.PressKey('S', ssCtrl);  // not an accelerator
    EXPECT_EQ(clicks, "NSN");
    sim.PressKey('A', ssAlt);
    EXPECT_EQ(clicks, "NSN");
    nao.SetEnabled(false);
    sim.PressKey('N', ssAlt);
    EXPECT_EQ(clicks, "NSN");
}

TEST_F(UiTest, CtrlTabAndCtrlShiftTabSwitchPagesAndTakeTheFocusAlong) {
    TForm f;
    TPageControl pc(&f);
    TTabSheet p1(&pc), p2(&pc), p3(&pc);
    TEdit onP1(&p1), onP2(&p2), onP3(&p3);
    int changes = 0;
    pc.OnChange = [&](TControl&) { ++changes; };
    f.Show();
    onP1.SetFocus();
    onP1.PressKey(vkTab, ssCtrl);
    EXPECT_EQ(pc.ActivePageIndex(), 1);
    EXPECT_TRUE(onP2.Focused());
    onP2.PressKey(vkTab, ssCtrl | ssShift);
    EXPECT_EQ(pc.ActivePageIndex(), 0);
    // Going back from page 0 wraps to the last page, 2. The switches so far are 0 to 1, 1 to 0 and
    // 0 to 2; each counts as made by the user, so there are three change events.
    onP1.PressKey(vkTab, ssCtrl | ssShift);  // wraps round
    EXPECT_EQ(pc.ActivePageIndex(), 2);
    EXPECT_TRUE(onP3.Focused());
    EXPECT_EQ(changes, 3);
    bool allow = false;
    // The keyboard must respect a refusal just as a click on a tab does: the step forward from
    // page 2, which would wrap to page 0, is not made.
    pc.OnChanging = [&](TControl&, bool& a) { a = allow; };
    onP3.PressKey(vkTab, ssCtrl);
    EXPECT_EQ(pc.ActivePageIndex(), 2);
}

TEST_F(UiTest, CollapsingAboveTheSelectionMovesItUpSoFullCollapseEndsAtTheRoot) {
    TTreeView tv;
    TTreeNode* root = tv.Items().Add(nullptr, "ROOT");
    TTreeNode* a = tv.Items().AddChild(root, "A");
    TTreeNode* leaf = tv.Items().AddChild(a, "LEAF");
    TTreeNode* b = tv.Items().AddChild(root, "B");
    tv.FullExpand();
    std::vector<TTreeNode*> changes;
    tv.OnChange = [&](TTreeView&, TTreeNode* n) { changes.push_back(n); };
    tv.SetSelected(b);
    a->Collapse(false);  // the selection is not inside: it stays
    EXPECT_EQ(tv.Selected(), b);
    a->Expand(false);
    tv.SetSelected(leaf);
    // The selected leaf is two levels below ROOT, and both A and ROOT close. The selection goes to
    // ROOT with a single event; a stop at A on the way would show up as an extra entry in changes.
    tv.FullCollapse();
    EXPECT_EQ(tv.Selected(), root);
    EXPECT_FALSE(root->Expanded());
    EXPECT_FALSE(a->Expanded());
    EXPECT_EQ(changes, (std::vector<TTreeNode*>{b, leaf, root}));
}

TEST_F(UiTest, ACollapseByTheUserAlsoMovesAHiddenSelectionUp) {
    TTreeView tv;
    TTreeNode* root = tv.Items().Add(nullptr, "ROOT");
    TTreeNode* a = tv.Items().AddChild(root, "A");
    // The leaf lies under A1, which lies under A. Closing A must select A itself, the nearest node
    // still visible, and not the leaf's direct parent, which is hidden as well.
    TTreeNode* leaf = tv.Items().AddChild(tv.Items().AddChild(a, "A1"), "LEAF");
    TTreeNode* b = tv.Items().AddChild(root, "B");
    tv.FullExpand();
    std::vector<TTreeNode*> changes;
    tv.OnChange = [&](TTreeView&, TTreeNode* n) { changes.push_back(n); };
    tv.SetSelected(leaf);
    tv.NodeExpandedByUser(*b, false);  // B has no children: nothing hidden
    EXPECT_EQ(tv.Selected(), leaf);
    tv.NodeExpandedByUser(*a, false);  // the [-] box two levels up
    EXPECT_EQ(tv.Selected(), a);
    EXPECT_FALSE(a->Expanded());
    tv.NodeExpandedByUser(*a, true);  // opening again leaves it on A
    EXPECT_EQ(tv.Selected(), a);
    tv.NodeExpandedByUser(*a, false);  // the selected node itself: stays
    EXPECT_EQ(tv.Selected(), a);
    EXPECT_EQ(changes, (std::vector<TTreeNode*>{leaf, a}));
}

TEST_F(UiTest, EscOnAnOpenListClosesTheListAloneWhereverTheFocusIs) {
    TForm f;
    TEdit e(&f);
    TComboBox c(&f);
    TButton cancel(&f);
    cancel.SetCancel(true);
    cancel.SetModalResult(mrCancel);
    c.Items().Add("0");
    c.Items().Add("1");
    // The form would see keys first, and there is a cancel button too. An Esc that closes an open
    // list must reach neither, so both counters are added up and expected to stay at 0.
    f.SetKeyPreview(true);
    int previewed = 0, cancelled = 0;
    f.OnKeyDown = [&](TControl&, int& k, TShiftState) { if (k == vkEscape) ++previewed; };
    cancel.OnClick = [&](TControl&) { ++cancelled; };
    f.Show();
    c.SetFocus();
    c.SelectByUser(1);
    c.SetDroppedDown(true);
    c.PressKey(vkEscape);
    EXPECT_FALSE(c.DroppedDown());
    EXPECT_EQ(c.ItemIndex(), 1);
    EXPECT_EQ(previewed + cancelled, 0);
    // The list open while a handler moved the focus on: Esc still closes only the list.
    c.SetDroppedDown(true);
    e.SetFocus();
    e.PressKey(vkEscape);
    EXPECT_FALSE(c.DroppedDown());
    EXPECT_EQ(previewed + cancelled, 0);
    // Closed: Esc is the form's again (its cancel button).
    e.PressKey(vkEscape);
    EXPECT_EQ(cancelled, 1);
    // A hidden list takes nothing.
    c.SetDroppedDown(true);
    // The list is hidden while still marked as open. Esc must go by what is visible, or the key
    // would be lost on a list nobody can see; here it goes on to the cancel button.
    c.Hide();
    e.PressKey(vkEscape);
    EXPECT_EQ(cancelled, 2);
    // Still 0 although Esc pressed the cancel button twice: that button takes the key before the
    // form's OnKeyDown gets to see it.
    EXPECT_EQ(previewed, 0);
}

TEST_F(UiTest, ConstraintsKeepTheSmallestSizeAndTheParentClipsInstead) {
    TForm f;
    f.SetBounds(0, 0, 800, 600);
    TPanel page(&f);
    // The minimum is stronger than the alignment. With the form at 400 by 200 the page stays 500
    // by 300 and reaches past the form's edge, and its children are laid out for the page's size,
    // not the form's.
    page.Constraints.MinWidth = 500;
    page.Constraints.MinHeight = 300;
    page.SetAlign(alClient);
    TPanel bar(&page);
    bar.SetHeight(30);
    bar.SetAlign(alBottom);
    TButton right(&bar);
    // Placed 80 pixels from the right edge with a width of 78, which leaves a gap of 2. The anchor
    // must keep that gap both when the page is held at its minimum and when it grows again.
    right.SetBounds(bar.ClientWidth() - 80, 2, 78, 26);
    right.SetAnchors(akTop | akRight);
    int resized = 0;
    bar.OnResize = [&](TControl&) { ++resized; };
    f.SetBounds(0, 0, 400, 200);
    EXPECT_EQ(page.Width(), 500);
    EXPECT_EQ(page.Height(), 300);
    EXPECT_EQ(bar.Width(), page.ClientWidth());
    EXPECT_EQ(right.Left() + right.Width(), bar.ClientWidth() - 2);
    EXPECT_GT(resized, 0);
    f.SetBounds(0, 0, 900, 700);
    EXPECT_EQ(page.Width(), f.ClientWidth());
    EXPECT_EQ(right.Left() + right.Width(), bar.ClientWidth() - 2);
}

TEST_F(UiTest, ABarThatWrapsAsItNarrowsIsPlacedAtItsNewHeight) {
    TForm f;
    f.SetBounds(0, 0, 800, 600);
    TPanel bar(&f);
    bar.SetHeight(30);
    bar.SetAlign(alBottom);
    TPanel rest(&f);
    rest.SetAlign(alClient);
    // Changes the bar's height in the middle of the form's layout. The height depends on the width
    // alone, so a repeated call gives the same value and the layout settles. The form must then
    // place the bar by its new height, and the client panel gets what is left.
    bar.OnResize = [&](TControl&) { bar.SetHeight(bar.Width() < 500 ? 50 : 30); };
    f.SetBounds(0, 0, 400, 600);
    EXPECT_EQ(bar.Height(), 50);
    EXPECT_EQ(bar.Top() + bar.Height(), f.ClientHeight());
    EXPECT_EQ(rest.Height(), f.ClientHeight() - 50);
    f.SetBounds(0, 0, 800, 600);
    EXPECT_EQ(bar.Height(), 30);
    EXPECT_EQ(bar.Top() + bar.Height(), f.ClientHeight());
    EXPECT_EQ(rest.Height(), f.ClientHeight() - 30);
}

TEST_F(UiTest, ACheckListMeasuresItsWidestItem) {
    TCheckListBox l;
    EXPECT_EQ(l.ItemsWidth(), 0);
    l.Items().Add("00");
    int narrow = l.ItemsWidth();
    l.Items().Add("MATRIZ SAO PAULO");
    // The width is the room for the check box, the text in the list's own font and 6 pixels more.
    // The widest item decides, and an empty list measures 0, without the fixed parts.
    EXPECT_EQ(l.ItemsWidth(), TCheckListBox::CheckRoom + TextWidth(l.Font(), "MATRIZ SAO PAULO") + 6);
    EXPECT_GT(l.ItemsWidth(), narrow);
    EXPECT_GT(l.FitWidth(), l.ItemsWidth());
}

}  // namespace

TEST_F(UiTest, AWrappedLabelsTextMeasuresLineByLine) {
    TForm f;
    TLabel l(&f);
    // The widths are measured with the label's own font, so the cases below hold whatever font the
    // machine has.
    const int one = TextWidth(l.Font(), "palavra"), two = TextWidth(l.Font(), "palavra palavra"),
              line = TextHeight(l.Font());
    // A text exactly as wide as the limit still fits: at the width of two words, three words take
    // 2 lines. One pixel less and each word gets its own line, so the result is 3 lines and the
    // width of one word. "\r\n" is one break, while "\n" or "\r" alone is one as well.
    const struct {
        const char* Text;
        int MaxWidth, Width, Lines;
    } cases[] = {
        {"palavra", 1000, one, 1},
        {"palavra palavra palavra", two, two, 2},
        {"palavra palavra palavra", two - 1, one, 3},
        {"palavra palavra palavra", one, one, 3},
        {"palavra\r\n\r\npalavra", 1000, one, 3},  // an empty line counts
        {"palavra\npalavra\rpalavra", 1000, one, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        l.SetCaption(c.Text);
        int w = 0, h = 0;
        // The width returned is that of the widest line after wrapping, not the limit passed in,
        // and the height is the number of lines times the height of one.
        MeasureWrappedText(l, c.MaxWidth, w, h);
        EXPECT_EQ(w, c.Width);
        EXPECT_EQ(h, c.Lines * line);
    }
}
