#pragma once

#include <QString>

#include <optional>
#include <ostream>

namespace b2d {

// One line read from inputFd, without echo when it is a terminal (the prompt is then written to
// prompt first; Ctrl-C at the prompt leaves the terminal echoing again). The line ends at a line
// feed (a carriage return before it is dropped) or at the end of the input; nullopt when the
// input ends before any character.
std::optional<QString> readPasswordLine(int inputFd, const QString& promptText, std::ostream& prompt);

// The database password of the command line: `--password P` gives P, `--password -` reads it as
// above, and without the option it is B2D_PASSWORD (environment) when that is set. nullopt when
// none is given, or when `-` meets the end of the input.
std::optional<QString> databasePassword(const std::optional<QString>& option, const std::optional<QString>& environment,
                                        int inputFd, const QString& promptText, std::ostream& prompt);

} // namespace b2d
