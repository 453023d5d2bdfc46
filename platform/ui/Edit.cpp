/*
 * Keeps the state of a one-line edit and decides which text gets into it. Assigned text comes
 * through SetText, text reported by the native control through TextChangedByUser, and keys through
 * DefaultKeyPress, which filters them and does the typing itself only while there is no window
 * handle. The two text methods store through TControl::SetText and fire OnChange only when the
 * text differs. Leaving the field reformats a decimal number before the base class handles the
 * exit.
 */
#include "platform/ui/Edit.h"

#include "platform/sys/SysUtils.h"

namespace vcl {

TEdit::TEdit(TControl* parent) : TControl(parent) { SetBounds(0, 0, 121, 21); }
// Done here, while the object is still a TEdit: in the base destructor virtual calls no longer
// reach this class.
TEdit::~TEdit() { DestroyHandle(); }

namespace {
std::string ApplyCase(TEditCharCase c, const std::string& s) {
    switch (c) {
        case ecUpperCase: return AnsiUpperCase(s);
        case ecLowerCase: return AnsiLowerCase(s);
        default: return s;
    }
}
}  // namespace

void TEdit::SetText(const std::string& s) {
    std::string t = ApplyCase(FCharCase, s);
    // Cleared before the comparison, so assigning the same text also drops the selection.
    FAllSelected = false;
    // Compares after the case conversion: "abc" assigned to an upper-case edit holding "ABC" fires
    // nothing. It also stops an OnChange handler that assigns the same text from looping.
    if (t == Text()) return;
    TControl::SetText(t);
    Fire(OnChange, *this);
}

void TEdit::TextChangedByUser(const std::string& s) {
    if (s == Text()) return;
    FAllSelected = false;  // typing replaced the selection
    TControl::SetText(s);
    Fire(OnChange, *this);
}

void TEdit::SetReadOnly(bool v) {
    if (v == FReadOnly) return;
    FReadOnly = v;
    Changed(chStyle);
}
void TEdit::SetCharCase(TEditCharCase c) {
    if (c == FCharCase) return;
    FCharCase = c;
    Changed(chStyle);
    // Converts the text already there. Going back to ecNormal does not bring the earlier letters
    // back.
    SetText(Text());
}
void TEdit::SetMaxLength(int n) {
    FMaxLength = n < 0 ? 0 : n;
    Changed(chStyle);
}
void TEdit::SetAlignment(TAlignment a) {
    if (a == FAlignment) return;
    FAlignment = a;
    Changed(chStyle);
}
void TEdit::SetFocusColor(TColor c) {
    FFocusColor = c;
    Changed(chColor);
}

void TEdit::SelectAll() {
    FAllSelected = true;
    Changed(chState);
}

void TEdit::SetFocusBorderColor(TColor c) {
    if (c == FFocusBorderColor) return;
    FFocusBorderColor = c;
    Changed(chColor);
}

TColor TEdit::DisplayBorderColor() const { return FFocusBorderColor != clNone && Focused() ? FFocusBorderColor : clNone; }

TColor TEdit::DisplayColor() const {
    if (FFocusColor != clNone && Focused()) return FFocusColor;
    return Color() == clDefault ? clWindow : Color();
}

void TEdit::DefaultKeyPress(char& key) {
    unsigned char k = static_cast<unsigned char>(key);
    // Control codes such as Backspace skip the filter. The unsigned copy keeps bytes above 127
    // from turning negative and slipping past it.
    if (FEditType != etString && k >= 32) {
        bool digit = k >= '0' && k <= '9';
        bool minus = k == '-';
        bool sep = FEditType == etFloat && (k == ',' || k == '.');
        if (!digit && !minus && !sep) {
            key = 0;
            return;
        }
        // Either separator typed becomes the configured one: with ',' configured, '.' enters as
        // ','.
        if (sep) key = FormatSettings.DecimalSeparator;
    }
    // The native edit does the typing in a real window.
    if (HandleAllocated() || FReadOnly || !key) return;
    std::string t = FAllSelected ? std::string() : Text();
    if (k == 8) {
        if (!t.empty()) t.pop_back();
    } else if (k >= 32) {
        // After SelectAll t is empty here, so a full field still accepts the character that
        // replaces its text.
        if (FMaxLength > 0 && static_cast<int>(t.size()) >= FMaxLength) return;
        t += ApplyCase(FCharCase, std::string(1, key));
    } else {
        return;
    }
    // Needed although TextChangedByUser clears it too: that method returns early on equal text, as
    // when "5" is typed over a selected "5".
    FAllSelected = false;
    TextChangedByUser(t);
}

void TEdit::ApplyPrecision() {
    if (FEditType != etFloat || Precision < 0) return;
    double v = 0;
    std::string t = Text();
    std::string digits;
    for (char c : t)
        if (c != FormatSettings.ThousandSeparator) digits += c;
    if (!TryStrToFloat(digits, v)) v = 0;
    // Precision 2 builds "0.00" and 0 builds "0". Text that did not parse is formatted as zero.
    std::string fmt = Precision > 0 ? "0." + std::string(static_cast<size_t>(Precision), '0') : "0";
    SetText(FormatFloat(fmt, v));
}

void TEdit::DoExit() {
    // Comes first so that the base class's exit handling finds the formatted text.
    ApplyPrecision();
    TControl::DoExit();
}

void TEdit::DoEnter() {
    TControl::DoEnter();
}

}  // namespace vcl
