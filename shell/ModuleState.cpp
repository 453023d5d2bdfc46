/*
 * Gives each shared variable its single definition and its starting value.
 */
#include "shell/ModuleState.h"

namespace vendrola {

void* MainWindowHandle = nullptr;
int32_t HostEntryId = 0;
std::string HostUserName;

}  // namespace vendrola
