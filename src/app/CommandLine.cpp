/*
 * Handles the program's command-line arguments by looking only at the first one: help, version, or
 * the name of a command from commands(), which gets the arguments after it and returns the exit
 * status. The help text is built from the command table, with each command's synopsis and summary
 * lines, followed by the fixed options text. Results are the Exit constants, and an unknown first
 * argument is a usage error written to err.
 */
#include "app/CommandLine.h"

#include "common/VersionInfo.h"

namespace b2d {

namespace {

// The options in --help, each with what it does; the manual page is written from this text.
constexpr const char* optionsText =
    "Options of run and check:\n"
    "  --udl FILE              the data-link (UDL) file of the practice database\n"
    "  --series NAME-OR-NUMBER\n"
    "                          the picture series, by its name or number; its image store is\n"
    "                          where the objects go\n"
    "  --user U                the database user that reads the login stored in the database,\n"
    "                          where the data link has none and no integrated login works\n"
    "  --password P            that user's password; --password - asks for it without echo (or\n"
    "                          reads a line of standard input). A command line is visible to every\n"
    "                          user of the machine: prefer --password - or B2D_PASSWORD\n"
    "  --from N                the first patient number of the range (default: the lowest)\n"
    "  --to N                  the last patient number of the range (default: the highest)\n"
    "  --method kategori|bildflik\n"
    "                          the DICOM settings of a picture's category (default) or of its tab\n"
    "  --detail-log            log lines name the patient (and, in the check, each picture)\n"
    "  --log-dir DIR           the folder of SUCCEED_LOGG.TXT and FAILED_LOGG.TXT (default: the\n"
    "                          working folder)\n"
    "  --map-path 'PREFIX=FOLDER'\n"
    "                          (repeatable) read the database's paths that start with PREFIX (a\n"
    "                          drive K:\\, a share \\\\server\\share\\ or a folder below; letter case\n"
    "                          ignored) from the local FOLDER instead, for pictures and\n"
    "                          DICOM-directory stores; the longest prefix wins. Without it the\n"
    "                          settings PathMapping/Map1, Map2, ... (each PREFIX=FOLDER) are used\n"
    "\n"
    "Options of run:\n"
    "  --max-mb N              the largest picture converted as it is, in megabytes (default 40)\n"
    "  --shrink FILTER         shrink larger pictures with FILTER (Spline, Bell, Triangle, Box,\n"
    "                          Hermite, Lanczos3 or Mitchell) instead of skipping them\n"
    "  --no-shrink             skip larger pictures as FAILED (the default)\n"
    "  --one-study-per-patient\n"
    "                          all pictures of a patient in one study, not one study per date\n"
    "  --zlib                  write deflated objects into DICOM-directory stores\n"
    "  --erase                 delete each converted picture's row from the database\n"
    "  --single-category       the image comments name the picture's own category only\n"
    "  --no-succeed-log        write no SUCCEED log\n"
    "  --no-failed-log         write no FAILED log\n"
    "  --threads N             the worker threads that load and encode pictures (1 to 256;\n"
    "                          default: the setting Conversion/Threads, else one per hardware\n"
    "                          thread); each holds one picture, so at most N + 1 are in memory\n"
    "  --uid-root ROOT         the UID root of the objects (digits and dots, ending with a dot, at\n"
    "                          most 32 characters) in place of the machine setting\n"
    "                          DICOMSettings/UIDRoot\n"
    "\n"
    "Options of check:\n"
    "  --per-tab               list the missing settings per tab as well\n"
    "  --show-numbers          show the numbers of the categories and tabs\n"
    "  --files                 also count, per picture folder, the pictures whose file is missing\n"
    "                          or cannot be read (through the path mapping, as run; no pixels are\n"
    "                          read)\n"
    "\n"
    "Exit status:\n"
    "  0                       every picture converted (check: nothing missing)\n"
    "  1                       some pictures failed (check: something is missing)\n"
    "  2                       a usage, connection or set-up error, another run holding the\n"
    "                          practice, or a store or log that kept failing\n"
    "  130                     interrupted (Ctrl-C, SIGTERM, SIGHUP)\n"
    "\n"
    "Environment:\n"
    "  B2D_PASSWORD            the password when --password is not given\n"
    "  B2D_DEFLATE_LEVEL       1 (fastest) to 3: the deflate level of --zlib (default 2)\n"
    "  B2D_SQLSERVER_ODBC_DRIVER\n"
    "                          the ODBC driver that reaches SQL Server (default FreeTDS)\n";

// Each command's summary is held as UTF-8, split at newlines, and each line is indented 26
// columns, the same column as the option descriptions, so summaries of several lines line up.
// --version and --help come after the commands because runCommandLine handles them itself.
void printHelp(std::ostream& out)
{
    // The header takes its version from compiledVersion(), while --version reads it through
    // VersionInfo.
    out << "bild2dicom " << compiledVersion().toStdString()
        << " - converts a clinic's picture archive into DICOM objects\n\n"
           "Usage: bild2dicom [COMMAND [OPTION]...]\n\n"
           "Without a command the program opens its window.\n\n"
           "Commands:\n";
    for (const Command& c : commands()) {
        out << "  " << c.synopsis << "\n";
        for (const QString& line : QString::fromUtf8(c.summary).split('\n'))
            out << "                          " << line.toStdString() << "\n";
    }
    out << "  --version               print the version\n"
           "  --help                  print this text\n\n"
        << optionsText;
}

} // namespace

// No arguments, --help or -h print the help and succeed. Options belong to a command and come
// after its name, so an option given before any command is reported as unknown.
int runCommandLine(const QStringList& args, std::ostream& out, std::ostream& err)
{
    // The empty check comes first, so args[0] can be read in the tests below.
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h") {
        printHelp(out);
        return ExitOk;
    }
    if (args[0] == "--version") {
        // On Windows from the .exe's version resource, which the file's properties show too.
        out << "bild2dicom " << VersionInfo().FileVersion().toStdString() << "\n";
        return ExitOk;
    }
    // Commands are tried in the order commands() gives them, and the first whose name matches
    // takes all remaining arguments.
    for (const Command& c : commands()) {
        if (args[0] == QLatin1String(c.name))
            return c.run(args.mid(1), out, err);
    }
    // The message goes to err, not out, so a script reading the standard output gets nothing in
    // this case.
    err << "bild2dicom: unknown command or option '" << args[0].toStdString() << "'\n"
        << "Run 'bild2dicom --help' for the commands.\n";
    return ExitUsage;
}

} // namespace b2d
