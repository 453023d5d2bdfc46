// Message dialogs, input boxes and file dialogs. Titles and buttons are Portuguese on every
// system ("Erro", "Informação", "Confirmação"; "OK", "&Sim", "&Não"). The backend in use shows
// them: real windows in the DLL, a test driver in the headless build.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vcl {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7
};

// "Erro", "Informação", "Confirmação", "Aviso" or "" for a custom box.
const char* MsgDlgTitle(TMsgDlgType type);

// Shows a modal message box; returns the button pressed (mrOk, mrYes, mrNo...).
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons);
// An information box with OK.
void ShowMessage(const std::string& msg);
// A message box with msg on top and lines below it, one a line, in a read-only list that
// scrolls (and can be copied); the box fits the screen and can be resized.
int MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                   TMsgDlgType type, TMsgDlgButtons buttons);

// Input box: true when the user accepted; value holds the default on entry, the answer on exit.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// The answer, or the default when cancelled.
std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& def);

struct TFileDialogOptions {
    std::string Filter;      // "Tabela IBPT|*.csv|Todos os Arquivos|*.*"
    std::string DefaultExt;  // without the dot
    std::string Title;
    std::string InitialDir;
    std::string FileName;
    // 1-based: the filter a save dialog starts on; after it, the one the user chose.
    int FilterIndex = 1;
};
// true with the chosen name, false when cancelled.
bool ExecuteOpenDialog(const TFileDialogOptions& o, std::string& fileName);
bool ExecuteSaveDialog(TFileDialogOptions& o, std::string& fileName);

// What shows dialogs. The Win32 backend installs real windows; the headless default records
// every message box and answers from the handlers a test sets.
class TDialogBackend {
public:
    virtual ~TDialogBackend() = default;
    virtual int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    // By default one MessageDlg of msg and the lines below it.
    virtual int MessageDlgList(const std::string& msg, const std::vector<std::string>& lines,
                               TMsgDlgType type, TMsgDlgButtons buttons);
    virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                            std::string& value) = 0;
    virtual bool OpenDialog(const TFileDialogOptions& o, std::string& fileName) = 0;
    // Sets o.FilterIndex to the type chosen.
    virtual bool SaveDialog(TFileDialogOptions& o, std::string& fileName) = 0;
};

// The backend in use (never null); SetDialogBackend(nullptr) restores the default.
TDialogBackend& DialogBackend();
void SetDialogBackend(TDialogBackend* b);

}  // namespace vcl
