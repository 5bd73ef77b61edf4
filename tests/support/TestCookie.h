#pragma once

#include <string>
#include <vector>

// The authority file of the X servers this process starts for its tests: one fresh, random
// MIT-MAGIC-COOKIE-1 for any display, in a folder of this process's own that only its user can
// enter. Each server reads its cookie from it (-auth) and lets in only clients that hold it, and
// each client of them is given it (XAUTHORITY); a proxy in front of a server passes it through.
// Made at the first call and removed when the process ends.
const std::string& TestCookieFile();

// The environment given, NAME=value each, with XAUTHORITY naming TestCookieFile() unless it
// names an authority of its own ("XAUTHORITY=" for none) or a HOME, whose ~/.Xauthority is then
// the run's.
std::vector<std::string> WithTestCookie(std::vector<std::string> environment);
