/*
 * Passes messages to one process-wide sink, which is never null because installing null brings
 * back the platform's default; null text arrives as an empty string.
 */
#include "util/debug_output.h"

#ifdef _WIN32
#include <windows.h>
static void default_sink(const char* text) { OutputDebugStringA(text); }
#else
#include <stdio.h>
static void default_sink(const char* text) { fprintf(stderr, "%s\n", text); }
#endif

static DebugSink g_sink = default_sink;

void util_debug_output(const char* text) { g_sink(text ? text : ""); }

DebugSink util_set_debug_sink(DebugSink sink) {
    DebugSink previous = g_sink;
    g_sink = sink ? sink : default_sink;
    return previous;
}
