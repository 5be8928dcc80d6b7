/*
 * Helpers shared by the tests: running an outside program and collecting its output, finding a
 * free local TCP port, building data paths, reading and writing whole files, and encoding text as
 * UTF-16 with a byte-order mark. Failures to read, write or listen throw std::runtime_error, while
 * process failures come back inside the returned ProcessResult.
 */
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <stdexcept>

namespace b2d::test {

ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs,
                         const QString& workingDir)
{
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    ProcessResult r;
    // When the program does not start, exitCode keeps its default of -1 and out stays empty.
    if (!p.waitForStarted()) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // Kills and waits so the program does not outlive the test; the result keeps exitCode -1
        // and has no output.
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A crash gives -1 whatever exit code QProcess reports.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

ProcessResult runTextProcess(const QString& program, const QStringList& args, int timeoutMs,
                             const QString& workingDir)
{
    ProcessResult r = runProcess(program, args, timeoutMs, workingDir);
#ifdef _WIN32
    r.out.replace("\r\n", "\n");
    r.err.replace("\r\n", "\n");
#endif
    return r;
}

int freeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system choose a port. The server closes when it leaves scope, so another
    // process could take the port before the caller binds it.
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port on 127.0.0.1");
    return server.serverPort();
}

QString dataPath(const char* testDataRoot, const QString& name)
{
    return QString::fromUtf8(testDataRoot) + "/" + name;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A short write throws just like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray utf16(const QString& text, bool littleEndian)
{
    // Byte-order mark FF FE for little endian, FE FF for big endian.
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        // Each QChar is one UTF-16 code unit, so surrogate pairs pass through as two units; 'A'
        // (0x0041) becomes 41 00 in little endian.
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return out;
}

} // namespace b2d::test
