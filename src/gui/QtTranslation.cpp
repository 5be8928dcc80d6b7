#include "gui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace b2d {

namespace {

// Qt 6 names its standard buttons in the context "QPlatformTheme", which older Swedish catalogues
// (those that only ship qt_sv) do not carry.
class StandardButtonTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QPlatformTheme") != 0 || !sourceText)
            return {};
        static const struct {
            const char* english;
            const char* swedish;
        } texts[] = {
            {"OK", "OK"},       {"Cancel", "Avbryt"}, {"&Yes", "&Ja"},   {"&No", "&Nej"},
            {"Yes", "Ja"},      {"No", "Nej"},        {"Close", "Stäng"}, {"Save", "Spara"},
            {"Apply", "Verkställ"}, {"Help", "Hjälp"},
        };
        for (const auto& t : texts)
            if (qstrcmp(sourceText, t.english) == 0)
                return QString::fromUtf8(t.swedish);
        return {};
    }
};

constexpr const char* InstalledProperty = "b2dSwedishQtTexts";

} // namespace

void installSwedishQtTexts(QCoreApplication& app)
{
    if (app.property(InstalledProperty).toBool())
        return;
    app.setProperty(InstalledProperty, true);

    // Translators installed later are asked first: Qt's own catalogue, where it has a text, wins.
    QCoreApplication::installTranslator(new StandardButtonTexts(&app));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase_sv", "qt_sv"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QString::fromLatin1(catalogue), folder)) {
            QCoreApplication::installTranslator(translator);
            break;
        }
        delete translator;
    }
}

} // namespace b2d
