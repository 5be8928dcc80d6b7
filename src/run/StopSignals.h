#pragma once

namespace b2d {

// The signals that ask the program to stop: Ctrl-C (SIGINT), SIGTERM (a service or session
// ending) and, where the system has it, SIGHUP (the terminal or SSH session gone). While they
// are watched, the first of them only raises a flag that the run and the check read after each
// picture, like "Avbryt"; a second one of the same kind ends the program at once. SIGPIPE is
// ignored meanwhile, so that a terminal that went away does not end the run by a failed write.
void watchStopSignals();
// Back to the system's defaults; the flag is cleared.
void unwatchStopSignals();
bool stopSignalled();

} // namespace b2d
