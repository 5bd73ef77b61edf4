#pragma once

#include <string>

// A display name no X server has: no socket, no lock file and no abstract socket.
std::string UnusedDisplay();
