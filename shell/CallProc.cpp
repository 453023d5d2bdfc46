#include "shell/CallProc.h"

#include <exception>

#include "platform/sys/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "shell/FormPrincipal.h"
#include "shell/ModuleState.h"
#include "shell/NotifyHost.h"

namespace vendrola {

void ShowCallProcError(const std::string& message) {
    try {
        vcl::MessageDlg(message, vcl::TMsgDlgType::mtInformation, vcl::mbOK);
    } catch (...) {
        // Nothing may travel into the host, not even a failing message box.
    }
}

void RunCallProc(void* parentWindow, int32_t entryId, const TStartupArgs& args) {
    std::string error;
    try {
        TFormPrincipal& form = TFormPrincipal::Open(parentWindow);
        MainWindowHandle = form.Handle();
        HostEntryId = entryId;
        NotifyHost("SetLibOpen");
        form.Startup(args);
        return;
    } catch (const vcl::EAbort&) {
        // A step that already showed its error (the server's error page) ended the sequence.
        return;
    } catch (const vcl::Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Erro inesperado ao abrir o módulo.";
    }
    ShowCallProcError(error);
}

}  // namespace vendrola
