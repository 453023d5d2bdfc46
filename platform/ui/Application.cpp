#include "platform/ui/Application.h"

#include "platform/sys/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Form.h"

namespace vcl {

TApplication& Application() {
    static TApplication app;
    return app;
}

bool TApplication::Dispatch(const std::function<void()>& work) {
    ++FDepth;
    bool ok = true;
    try {
        work();
    } catch (...) {
        ok = false;
        HandleException();
    }
    --FDepth;
    // The modal loop of the innermost form checks its result after each event it ran.
    if (!FModal.empty() && FModal.back().Depth == FDepth) FModal.back().Form->CheckModalEnd();
    return ok;
}

void TApplication::HandleException() {
    std::string msg;
    try {
        throw;
    } catch (const EAbort&) {
        return;
    } catch (const Exception& e) {
        msg = e.Message();
    } catch (const std::exception& e) {
        msg = e.what();
    } catch (...) {
        msg = "Erro desconhecido";
    }
    ShowException(msg);
}

void TApplication::ShowException(const std::string& message) {
    if (OnException) {
        OnException(message);
        return;
    }
    // A failing error box must not turn into a second report.
    try {
        MessageDlg(message, TMsgDlgType::mtError, mbOK);
    } catch (...) {
    }
}

void TApplication::QueueCall(std::function<void()> f) {
    FQueue.push_back(std::move(f));
    WakeUp();
}

void TApplication::RunQueued() {
    // Calls queued while these run wait for the next round.
    size_t n = FQueue.size();
    for (size_t i = 0; i < n && !FQueue.empty(); ++i) {
        auto f = std::move(FQueue.front());
        FQueue.pop_front();
        Dispatch(f);
    }
}

}  // namespace vcl
