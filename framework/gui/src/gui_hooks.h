#pragma once
// Hands the core its GUI parts (see GuiHooks in the core's runtime_internal.h).

namespace fw::detail {

// Installs the window layer's hooks; idempotent. InitFramework calls it when it is linked in;
// the sources every GUI program links (windows, dialogs) refer to it so that it is.
bool InstallGuiHooks();

// Reads FW_DIALOG_SCRIPT / FW_DIALOG_LOG (called once by InitFramework through the hooks).
void InitDialogHookFromEnvironment();

} // namespace fw::detail
