#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace b2d::test {

// Result of running an outside program to completion.
struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program with args and waits (at most timeoutMs); a program that cannot start gives
// exitCode -1 and the reason in err.
ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs = 120000,
                         const QString& workingDir = {});

// runProcess for a program whose output is text: lines end in "\n" on every platform (a Windows
// program's standard output and error end them in "\r\n").
ProcessResult runTextProcess(const QString& program, const QStringList& args, int timeoutMs = 120000,
                             const QString& workingDir = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// Path of a file beside the tests: B2D_TEST_DATA of the calling test folder + "/" + name.
QString dataPath(const char* testDataRoot, const QString& name);

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& data);
// text as UTF-16 with its byte-order mark, little or big endian.
QByteArray utf16(const QString& text, bool littleEndian);

} // namespace b2d::test

// Some tests compare with tools that only the Linux build machine has (ImageMagick, dicom3tools,
// Orthanc, Python with pydicom) or use a Linux device: on Windows such a test is skipped, with
// the reason, and such a part of a test is left out. DCMTK's tools are built for both.
#ifdef _WIN32
#define B2D_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
namespace b2d::test { constexpr bool LinuxToolsHere = false; }
#else
#define B2D_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
namespace b2d::test { constexpr bool LinuxToolsHere = true; }
#endif
