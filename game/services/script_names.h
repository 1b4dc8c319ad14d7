// Checks on the file names that scripts hand to the ini, data-file and shell
// commands. No platform headers: these build natively too.
#pragma once

// True when the name stays inside the folder it is joined to: not empty, no
// drive or stream (':'), no leading separator, and no component made of dots
// (and spaces) alone beyond a single dot, which Windows reads as "..".
bool script_name_stays_inside(const char* name);

// True for a web address ("http://..." or "https://...", as written).
bool script_name_is_web_address(const char* name);
