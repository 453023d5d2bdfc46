// The headless dialogs: every message box is recorded, and a test answers boxes, input boxes
// and file dialogs through handlers. Without a handler a message box answers its first button
// (OK, or Yes), an input box and a file dialog are cancelled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"

namespace vcl::headless {

struct TRecordedMessage {
    std::string Text;
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    std::vector<std::string> Lines;  // the list of a MessageDlgList box
    std::string Title() const { return MsgDlgTitle(Type); }
};

struct TRecordedInput {
    std::string Caption, Prompt, Default;
};

class TDialogDriver : public TDialogBackend {
public:
    static TDialogDriver& Instance();

    std::vector<TRecordedMessage> Messages;
    std::vector<TRecordedInput> Inputs;
    std::vector<TFileDialogOptions> FileDialogs;

    std::function<int(const TRecordedMessage&)> OnMessage;
    // Return false to cancel; change value to answer.
    std::function<bool(const TRecordedInput&, std::string& value)> OnInput;
    std::function<bool(const TFileDialogOptions&, std::string& fileName)> OnOpenDialog;
    // May set the options' FilterIndex: the type the user chose.
    std::function<bool(TFileDialogOptions&, std::string& fileName)> OnSaveDialog;

    // Forgets the records and the handlers.
    void Reset();

    int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override;
    int MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                       TMsgDlgType type, TMsgDlgButtons buttons) override;
    bool InputQuery(const std::string& caption, const std::string& prompt,
                    std::string& value) override;
    bool OpenDialog(const TFileDialogOptions& o, std::string& fileName) override;
    bool SaveDialog(TFileDialogOptions& o, std::string& fileName) override;
};

}  // namespace vcl::headless
