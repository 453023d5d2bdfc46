// Headless forms: no window; ShowModal is answered by the test's handler (TFormDriver).
#include "platform/ui/Form.h"

#include "platform/ui/headless/FormDriver.h"

namespace vcl {

std::unique_ptr<TControlImpl> TForm::CreateImpl() { return nullptr; }

void TForm::RunModalLoop() {
    headless::TFormDriver::Instance().Answer(*this);
    // Left open by the handler: closed as with the close box; nobody is left to answer a
    // refusal, so it ends anyway.
    if (!FModalEnded) Close();
    if (!FModalEnded) {
        FModalResult = mrCancel;
        FModalEnded = true;
    }
}

// Headless controls keep their focus per form: nothing moves it across a modal form.
void* TForm::FocusedWindow() { return nullptr; }
void TForm::RestoreFocus(void*) {}

void TForm::FrameSize(TFormBorderStyle b, int& dx, int& dy) {
    // The metrics of Windows' classic frames: border and caption.
    switch (b) {
        case bsNone: dx = 0; dy = 0; break;
        case bsToolWindow: case bsSizeToolWin: dx = 6; dy = 6 + 18; break;
        case bsDialog: case bsSingle: dx = 6; dy = 6 + 23; break;
        default: dx = 8; dy = 8 + 23; break;
    }
}

void TForm::FitToParentWindow() {}

TRect ScreenRect() { return Rect(0, 0, 1024, 768); }

}  // namespace vcl
