/*
 * Answers modal forms from a queue of one-time handlers, then from a standing one, logging each
 * form shown.
 */
#include "platform/ui/headless/FormDriver.h"

namespace vcl::headless {

TFormDriver& TFormDriver::Instance() {
    static TFormDriver d;
    return d;
}

void TFormDriver::Reset() {
    FQueue.clear();
    OnShowModal = nullptr;
    Shown.clear();
}

void TFormDriver::Answer(TForm& form) {
    Shown.push_back(form.Name().empty() ? form.Caption() : form.Name());
    std::function<void(TForm&)> h;
    if (!FQueue.empty()) {
        // Removed before it runs, so a modal form opened inside the handler gets the next one.
        h = std::move(FQueue.front());
        FQueue.pop_front();
    } else {
        h = OnShowModal;
    }
    if (h) h(form);
}

}  // namespace vcl::headless
