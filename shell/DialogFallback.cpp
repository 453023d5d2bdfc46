// Temporary: message boxes through the system's MessageBox while the widget layer's Win32
// backend is not in the tree yet (CMake drops this file as soon as platform/ui/win32 has
// sources). Only what CallProc's error report needs.
#include <windows.h>

#include "platform/sys/Encoding.h"
#include "platform/ui/Dialogs.h"

namespace vcl {

namespace {
class TMessageBoxBackend : public TDialogBackend {
public:
    int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) override {
        std::u16string text = Cp1252ToUtf16(msg), title = Cp1252ToUtf16(MsgDlgTitle(type));
        UINT flags = (buttons & mbYes) ? MB_YESNO : MB_OK;
        flags |= type == TMsgDlgType::mtError         ? MB_ICONERROR
                 : type == TMsgDlgType::mtInformation ? MB_ICONINFORMATION
                 : type == TMsgDlgType::mtConfirmation ? MB_ICONQUESTION
                                                       : 0;
        int r = MessageBoxW(GetActiveWindow(), reinterpret_cast<const wchar_t*>(text.c_str()),
                            reinterpret_cast<const wchar_t*>(title.c_str()), flags | MB_TASKMODAL);
        return r == IDYES ? mrYes : r == IDNO ? mrNo : mrOk;
    }
    bool InputQuery(const std::string&, const std::string&, std::string&) override {
        return false;
    }
    bool OpenDialog(const TFileDialogOptions&, std::string&) override { return false; }
    bool SaveDialog(const TFileDialogOptions&, std::string&) override { return false; }
};
}  // namespace

TDialogBackend& DefaultDialogBackend() {
    static TMessageBoxBackend b;
    return b;
}

}  // namespace vcl
