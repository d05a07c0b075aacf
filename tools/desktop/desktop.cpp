#include "desktop/desktop.h"

#include <cstdio>

#include "desktop/desktop_plugin.h"
#include "platform/plugins.h"
#include "report/terminal_text.h"

// The work is a plug-in's, loaded here: a run that reads files never maps GLib or GIO.
int RunDesktop(const std::string& action) {
    std::string error;
    const DesktopCommands* commands = PluginTable<DesktopCommands>(kDesktopPlugin, "MediametaDesktop", &error);
    if (commands == nullptr) {
        std::fprintf(stderr, "mediameta: %s\n", TerminalSafe(error).c_str());
        return 1;
    }
    return commands->run(action);
}
