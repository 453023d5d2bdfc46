// One-line edit: read-only, letter case, maximum length, alignment, colour and a colour of its
// own while it has the focus; optionally numbers only.
#pragma once

#include "platform/ui/Control.h"

namespace vcl {

enum TEditCharCase : uint8_t { ecNormal, ecUpperCase, ecLowerCase };
// What the edit accepts from the keyboard: any text, a whole number, a decimal number.
enum TEditType : uint8_t { etString, etNumeric, etFloat };

class TEdit : public TControl {
public:
    explicit TEdit(TControl* parent = nullptr);
    ~TEdit() override;

    // Upper/lower case applies to typed and to assigned text.
    void SetText(const std::string& s) override;
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    TEditCharCase CharCase() const { return FCharCase; }
    void SetCharCase(TEditCharCase c);
    // Typed characters beyond it are refused; 0 = no limit. Assigned text is kept whole.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int n);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    // clNone: no colour of its own while focused.
    TColor FocusColor() const { return FFocusColor; }
    void SetFocusColor(TColor c);
    // A border of this colour around the field while it has the focus (clNone: none).
    TColor FocusBorderColor() const { return FFocusBorderColor; }
    void SetFocusBorderColor(TColor c);
    // The border colour drawn now: FocusBorderColor while focused, else clNone.
    TColor DisplayBorderColor() const;
    // etNumeric takes digits and a leading minus; etFloat also the decimal separator (',' or
    // '.', stored as FormatSettings.DecimalSeparator). Precision: decimals etFloat shows when
    // the focus leaves it (-1: as typed).
    TEditType EditType() const { return FEditType; }
    void SetEditType(TEditType t) { FEditType = t; }
    int Precision = -1;
    char PasswordChar = 0;
    bool BorderVisible = true;

    // Caret/selection as the backend reports it (headless: typing appends, Backspace removes
    // the last character unless everything is selected, which typing replaces).
    void SelectAll();
    bool AllSelected() const { return FAllSelected; }

    // Colour painted: FocusColor while focused, else Color (clDefault: window colour).
    TColor DisplayColor() const override;
    bool IsFocusable() const override { return true; }

    // Text changed, by typing or assignment.
    TNotifyEvent OnChange;

    // The backend reports the text the user typed (no case conversion: the native control
    // did it).
    void TextChangedByUser(const std::string& s);

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void DefaultKeyPress(char& key) override;
    void DoEnter() override;
    void DoExit() override;

private:
    void ApplyPrecision();
    bool FReadOnly = false;
    TEditCharCase FCharCase = ecNormal;
    int FMaxLength = 0;
    TAlignment FAlignment = taLeftJustify;
    TColor FFocusColor = clNone;
    TColor FFocusBorderColor = clNone;
    TEditType FEditType = etString;
    bool FAllSelected = false;
};

}  // namespace vcl
