// The headless modal loop: ShowModal of a form calls the handler the test installed with the
// form object, which reads and fills its fields, clicks its buttons and presses keys; ShowModal
// then returns the form's modal result. A handler that leaves the form open closes it (as the
// close box would: mrCancel, unless the close query refuses, which then also ends it with
// mrCancel, since no user is left to answer).
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Form.h"

namespace vcl::headless {

class TFormDriver {
public:
    static TFormDriver& Instance();

    // Handlers for the next modal forms, used once each in order; then OnShowModal.
    void Expect(std::function<void(TForm&)> handler) { FQueue.push_back(std::move(handler)); }
    std::function<void(TForm&)> OnShowModal;
    // Name (or caption when unnamed) of every form shown modally, in order.
    std::vector<std::string> Shown;

    void Reset();
    // Called by the headless ShowModal.
    void Answer(TForm& form);
    size_t Pending() const { return FQueue.size(); }

private:
    std::deque<std::function<void(TForm&)>> FQueue;
};

// The control of that name below root, of type T; std::logic_error when missing (a test
// helper: a missing control is a broken test).
template <class T>
T& Get(const TControl& root, std::string_view name) {
    T* c = root.Find<T>(name);
    if (!c) throw std::logic_error("no control " + std::string(name));
    return *c;
}
template <class T>
T& GetByCaption(const TControl& root, std::string_view caption) {
    T* c = dynamic_cast<T*>(root.FindByCaption(caption));
    if (!c) throw std::logic_error("no control captioned " + std::string(caption));
    return *c;
}

}  // namespace vcl::headless
