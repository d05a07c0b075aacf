#pragma once

#include <string>

// The plug-in's side of RunDesktop (desktop/desktop.h): the same contract.
int RunDesktopCommand(const std::string& action);
