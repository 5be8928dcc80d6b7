/*
 * Fills VersionInfo's text fields once, at construction, for one executable. On Windows they come
 * from the file's version resource, and any string the resource lacks stays empty. Elsewhere they
 * come from the compiled-in version and fixed names.
 */
#include "common/VersionInfo.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#include <memory>
#include <utility>
#endif

namespace b2d {

QString compiledVersion()
{
    // B2D_VERSION is a macro the build supplies as a string literal.
    return QStringLiteral(B2D_VERSION);
}

// Without a QCoreApplication the path is empty; on Windows the size query then fails and every
// field stays empty.
VersionInfo::VersionInfo()
    : VersionInfo(QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString())
{
}

VersionInfo::VersionInfo(const QString& executablePath)
    : FInfoFromFile(executablePath)
{
    read();
}

#ifdef Q_OS_WIN
void VersionInfo::read()
{
    const std::wstring path = FInfoFromFile.toStdWString();
    DWORD handle = 0;
    // A size of zero means no version resource or an unreadable file; every field stays empty.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return;
    auto buffer = std::make_unique<char[]>(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.get()))
        return;
    struct Translation { WORD language; WORD codePage; };
    Translation* translation = nullptr;
    UINT length = 0;
    // Only the first language and code-page pair is used; the length check makes sure at least one
    // pair is present.
    if (!VerQueryValueW(buffer.get(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length)
        || length < sizeof(Translation))
        return;
    // The block name is the language and code page as eight uppercase hex digits: language 0x0409
    // with code page 0x04B0 gives "\StringFileInfo\040904B0\".
    const QString block = QStringLiteral("\\StringFileInfo\\%1%2\\")
                              .arg(translation->language, 4, 16, QChar('0'))
                              .arg(translation->codePage, 4, 16, QChar('0'))
                              .toUpper();
    auto query = [&](const char* name) {
        const std::wstring key = (block + QLatin1String(name)).toStdWString();
        wchar_t* value = nullptr;
        UINT len = 0;
        // len > 0 skips strings that are present but empty. value points into buffer, so it is
        // copied into a QString before buffer goes out of scope.
        if (VerQueryValueW(buffer.get(), key.c_str(), reinterpret_cast<void**>(&value), &len) && len > 0)
            return QString::fromWCharArray(value);
        return QString();
    };
    const std::pair<const char*, QString*> strings[] = {
        {"CompanyName", &FCompanyName},         {"FileDescription", &FFileDescription},
        {"FileVersion", &FFileVersion},         {"InternalName", &FInternalName},
        {"LegalCopyright", &FLegalCopyright},   {"LegalTrademarks", &FLegalTrademarks},
        {"OriginalFileName", &FOriginalFileName}, {"ProductName", &FProductName},
        {"ProductVersion", &FProductVersion},   {"SpecialThanks", &FSpecialThanks},
        {"Comments", &FComments},               {"SpecialBuild", &FSpecialBuild},
        {"PrivateBuild", &FPrivateBuild},
    };
    // Each field receives its resource string or an empty QString.
    for (const auto& [name, field] : strings)
        *field = query(name);
}
#else
void VersionInfo::read()
{
    // No version resources here: the build's own version stands in for the file's.
    FFileVersion = compiledVersion();
    FProductVersion = compiledVersion();
    FProductName = QStringLiteral("bild2dicom");
    FFileDescription = QStringLiteral("bild2dicom - picture archive to DICOM converter");
    FOriginalFileName = QStringLiteral("bild2dicom");
    FInternalName = QStringLiteral("bild2dicom");
}
#endif

} // namespace b2d
