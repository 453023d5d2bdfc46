/*
 * Shows a widget's range and position in the native progress bar, resending both on each state
 * change.
 */
#include "platform/ui/ProgressBar.h"

#include "platform/ui/win32/WinControl.h"

namespace vcl {
namespace win32 {

class TProgressBarImpl : public TWinImpl {
public:
    explicit TProgressBarImpl(TProgressBar& p) : TWinImpl(p), FBar(p) {
        Create(PROGRESS_CLASSW, WS_CHILD, 0);
        // Create passes on neither range nor position, so the first values are sent here.
        Changed(chState);
    }
    void Changed(unsigned what) override {
        if (FHwnd && (what & chState)) {
            // The range goes first, because the control forces a position into its current range.
            SendMessageW(FHwnd, PBM_SETRANGE32, static_cast<WPARAM>(FBar.Min()), FBar.Max());
            SendMessageW(FHwnd, PBM_SETPOS, static_cast<WPARAM>(FBar.Position()), 0);
        }
        TWinImpl::Changed(what & ~chState);
    }
    TProgressBar& FBar;
};

}  // namespace win32

std::unique_ptr<TControlImpl> TProgressBar::CreateImpl() {
    return std::make_unique<win32::TProgressBarImpl>(*this);
}

}  // namespace vcl
