#pragma once
// The desktop's ways to hand something to another program: open a document or web address with
// its default handler, and start a program. Each has a seam that a test replaces with a recorder.
// User-interface thread only.
#include <functional>
#include <string>

// Opens a web address or a document (an absolute path) with its default handler; false when
// nothing opened it, a document that does not exist included.
bool ShellOpen(const std::string& target);
// Tests install a recorder; an empty one restores the desktop's handler.
using ShellOpener = std::function<bool(const std::string& target)>;
ShellOpener SetShellOpener(ShellOpener opener);

// Starts the program at `path` with a normal, focused window, without waiting for it; false
// when it could not be started.
bool StartProgram(const std::string& path);
// Tests install a recorder; an empty one restores the system's program start.
using ProgramStarter = std::function<bool(const std::string& path)>;
ProgramStarter SetProgramStarter(ProgramStarter starter);
