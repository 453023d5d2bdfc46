/*
 * Message processing here is just RunQueued; WakeUp does nothing.
 */
#include "platform/ui/Application.h"

namespace vcl {

void TApplication::ProcessMessages() { RunQueued(); }
void TApplication::WakeUp() {}

}  // namespace vcl
