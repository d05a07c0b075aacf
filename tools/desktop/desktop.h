#pragma once

#include <string>

// `mediameta --desktop ACTION` for the user running it, ACTION being
// "enable" (our entry into the user's thumbnailer folder, which GNOME's
// thumbnail factory reads before the system's; our block in tumbler.rc; the
// factory's failure records of video and audio files cleared), "disable"
// (exactly those undone) or "status" (which thumbnailer draws each type, and
// why). Prints what it did; answers the exit status.
int RunDesktop(const std::string& action);
