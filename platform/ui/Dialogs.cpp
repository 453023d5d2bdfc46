/*
 * Sends message boxes, input boxes and file dialogs to one replaceable backend. The free functions
 * look up the current backend at the moment of the call, so one installed with SetDialogBackend
 * serves the next dialog. ShowMessage and InputBox go through MessageDlg and InputQuery, so a
 * backend needs no entry of its own for them.
 */
#include "platform/ui/Dialogs.h"

namespace vcl {

// The backend's own dialogs (headless: the test driver; Win32: real windows).
TDialogBackend& DefaultDialogBackend();

namespace {
// Null means the default backend. The pointer is not owned: nothing here deletes it, so whoever
// installs a backend keeps it alive until another one or null replaces it.
TDialogBackend* gBackend = nullptr;
}

const char* MsgDlgTitle(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtError: return "Erro";
        case TMsgDlgType::mtInformation: return "Informação";
        case TMsgDlgType::mtConfirmation: return "Confirmação";
        case TMsgDlgType::mtWarning: return "Aviso";
        case TMsgDlgType::mtCustom: return "";
    }
    return "";
}

int TDialogBackend::MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                                   TMsgDlgType type, TMsgDlgButtons buttons) {
    std::string text = msg;
    // The break goes before each line, so an empty list leaves msg unchanged; "A" with "x" and "y"
    // gives "A\r\nx\r\ny".
    for (const std::string& l : lines) text += "\r\n" + l;
    return MessageDlg(text, type, buttons);
}

TDialogBackend& DialogBackend() {
    if (gBackend) return *gBackend;
    return DefaultDialogBackend();
}
void SetDialogBackend(TDialogBackend* b) { gBackend = b; }

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    return DialogBackend().MessageDlg(msg, type, buttons);
}
void ShowMessage(const std::string& msg) {
    MessageDlg(msg, TMsgDlgType::mtInformation, mbOK);
}
int MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                   TMsgDlgType type, TMsgDlgButtons buttons) {
    return DialogBackend().MessageDlgList(msg, lines, type, buttons);
}
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    return DialogBackend().InputQuery(caption, prompt, value);
}
std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& def) {
    std::string v = def;
    // On a cancel def is returned, not v, so anything the backend left in v is dropped.
    return InputQuery(caption, prompt, v) ? v : def;
}
bool ExecuteOpenDialog(const TFileDialogOptions& o, std::string& fileName) {
    return DialogBackend().OpenDialog(o, fileName);
}
bool ExecuteSaveDialog(TFileDialogOptions& o, std::string& fileName) {
    return DialogBackend().SaveDialog(o, fileName);
}

}  // namespace vcl
