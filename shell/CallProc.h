// What CallProc does once the host's strings are read: open the main window inside the host's
// window, store the module state, tell the host, run the start-up sequence; any error ends in
// one information box and CallProc returns normally.
#pragma once

#include <cstdint>
#include <string>

namespace vendrola {

struct TStartupArgs {
    std::string Caption;
    std::string DatabaseName;  // the host's main database
    std::string UserName;
    std::string Password;
};

// Steps 1-4 of CallProc under its catch-all. Never raises.
void RunCallProc(void* parentWindow, int32_t entryId, const TStartupArgs& args);

// Shows the message of a failed CallProc: an information box with OK.
void ShowCallProcError(const std::string& message);

}  // namespace vendrola
