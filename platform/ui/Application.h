// The application object: the dispatch every event handler runs through (an exception that
// leaves a handler is shown once in an error box and the UI goes on), pending-message handling,
// calls queued for later, and the stack of modal forms.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vcl {

class TForm;

class TApplication {
public:
    std::string Title;

    // Runs event work. An exception leaving it is caught here and reported through
    // HandleException (once; an outer dispatch never sees it again); returns false then.
    // When the outermost call of a modal form's loop returns, the form's modal result is
    // checked (close query, close event), as the modal loop does after each message.
    bool Dispatch(const std::function<void()>& work);
    int DispatchDepth() const { return FDepth; }

    // Reports the exception in flight (call from a catch block): OnException when set, else
    // an error box with its message (vcl::Exception's Message(), std::exception's what()).
    // EAbort is silent, as in the class library.
    void HandleException();
    void ShowException(const std::string& message);
    std::function<void(const std::string& message)> OnException;

    // Lets pending window messages run (repaints, clicks), then the queued calls. Headless: only
    // the queued calls.
    void ProcessMessages();
    // Runs f later, from the message loop (Win32: a posted message; headless: the next
    // ProcessMessages). For work that must not run inside the current handler, such as
    // destroying the form whose handler is running.
    void QueueCall(std::function<void()> f);

    // Runs the calls queued so far (the backend's message loop calls it).
    void RunQueued();

    // Modal forms, innermost last.
    TForm* ModalForm() const { return FModal.empty() ? nullptr : FModal.back().Form; }
    int ModalLevel() const { return static_cast<int>(FModal.size()); }

private:
    friend class TForm;
    void PushModal(TForm* f) { FModal.push_back({f, FDepth}); }
    void PopModal() { FModal.pop_back(); }
    // Win32: posts a message so the loop wakes up for a queued call.
    void WakeUp();

    struct ModalEntry {
        TForm* Form;
        int Depth;
    };
    std::vector<ModalEntry> FModal;
    std::deque<std::function<void()>> FQueue;
    int FDepth = 0;
};

TApplication& Application();

}  // namespace vcl
