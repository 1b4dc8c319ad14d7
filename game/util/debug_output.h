// Debug output of the helpers. By default it goes to the debugger
// (OutputDebugStringA); a test or a native build can route it elsewhere.
#pragma once

using DebugSink = void (*)(const char* text);

void util_debug_output(const char* text);
// Installs a sink (null restores the default) and returns the previous one.
DebugSink util_set_debug_sink(DebugSink sink);
