/*
 * Shows start-up errors in a modal box owned by the active window.
 */
#include "shell/startup_messages.h"

#include <windows.h>

void startup_error_box(const char* text, unsigned style) {
    MessageBoxA(GetActiveWindow(), text, kCaptionStartupError, style);
}
