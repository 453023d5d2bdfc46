/*
 * Stands in for real dialogs with one shared driver that records each request and then asks an
 * installed handler for the answer. Without a handler it returns a default at once, so nothing
 * waits for a user. Records and handlers persist between calls until Reset.
 */
#include "platform/ui/headless/DialogDriver.h"

namespace vcl {
TDialogBackend& DefaultDialogBackend() { return headless::TDialogDriver::Instance(); }
}  // namespace vcl

namespace vcl::headless {

TDialogDriver& TDialogDriver::Instance() {
    static TDialogDriver d;
    return d;
}

void TDialogDriver::Reset() {
    Messages.clear();
    Inputs.clear();
    FileDialogs.clear();
    OnMessage = nullptr;
    OnInput = nullptr;
    OnOpenDialog = nullptr;
    OnSaveDialog = nullptr;
}

int TDialogDriver::MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    return MessageDlgList(msg, {}, type, buttons);
}

int TDialogDriver::MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                                  TMsgDlgType type, TMsgDlgButtons buttons) {
    // Recorded before the handler runs, because the handler receives this stored entry.
    Messages.push_back({msg, type, buttons, lines});
    if (OnMessage) return OnMessage(Messages.back());
    // OK is tested before Yes: a box with only No and Cancel yields mrCancel.
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    return mrCancel;
}

bool TDialogDriver::InputQuery(const std::string& caption, const std::string& prompt,
                               std::string& value) {
    // Saves the incoming value as the default, before the handler may overwrite it.
    Inputs.push_back({caption, prompt, value});
    if (OnInput) return OnInput(Inputs.back(), value);
    return false;
}

bool TDialogDriver::OpenDialog(const TFileDialogOptions& o, std::string& fileName) {
    FileDialogs.push_back(o);
    return OnOpenDialog ? OnOpenDialog(o, fileName) : false;
}

bool TDialogDriver::SaveDialog(TFileDialogOptions& o, std::string& fileName) {
    // The record is a copy of the options as passed in; the handler's changes reach only the
    // caller's object.
    FileDialogs.push_back(o);
    return OnSaveDialog ? OnSaveDialog(o, fileName) : false;
}

}  // namespace vcl::headless
