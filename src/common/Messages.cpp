/*
 * The public calls of Messages first tell any progress window to step back and then hand over to
 * the subclass's show or askYesNo. ShowMessageText runs the driver-text rewrite first, and its
 * result chooses between a warning and an information box. The console variant writes to stderr
 * with carriage returns turned into line breaks and answers Yes to every question. The scripted
 * variant records each box and answers from its list in turn.
 */
#include "common/Messages.h"

#include <algorithm>
#include <iostream>

namespace b2d {

namespace {

const QString englishDriverText =
    QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read");
const QString swedishDriverText = QStringLiteral(
    "Det gick inte att hitta raden för uppdatering. Vissa värden kan ha ändrats sedan den lästes sist");
const QString explanation = QStringLiteral("Uppgifterna kan ha ändrats av en annan användare.\r"
                                           "Om möjligt, kopiera dina ändringar till klippbordet.\r\r"
                                           "Tryck sedan Ångra för att se de aktuella uppgifterna.");

} // namespace

std::optional<QString> rewriteDriverText(const QString& text)
{
    QString result = text;
    // The English text is looked for first; the Swedish one only when the English one is absent.
    qsizetype at = result.indexOf(englishDriverText);
    if (at >= 0) {
        result.remove(at, englishDriverText.size());
    } else {
        at = result.indexOf(swedishDriverText);
        if (at < 0)
            return std::nullopt;
        result.remove(at, swedishDriverText.size());
    }
    // Whatever follows the driver text (its full stop and more) goes too, up to the length of
    // the English text.
    result.remove(at, englishDriverText.size());
    // The explanation goes where the driver text began, so any text before it stays as it was.
    result.insert(at, explanation);
    return result;
}

QString messageToPlainText(const QString& text)
{
    QString plain = text;
    // "\r\n" goes first, so a Windows line ending gives one line break, not two.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return plain;
}

void Messages::ShowInformation(const QString& text)
{
    DeactivateProgressWindow();
    show(MessageKind::Information, text);
}

void Messages::ShowMessageText(const QString& text)
{
    DeactivateProgressWindow();
    if (auto rewritten = rewriteDriverText(text))
        show(MessageKind::Warning, *rewritten);
    else
        show(MessageKind::Information, text);
}

int Messages::AskYesNo(const QString& text)
{
    DeactivateProgressWindow();
    // The boolean answer becomes the modal-result code: Yes gives 6, No gives 7.
    return askYesNo(text) ? mrYes : mrNo;
}

void ConsoleMessages::show(MessageKind kind, const QString& text)
{
    const char* prefix = kind == MessageKind::Warning ? "Varning: " : "";
    std::cerr << prefix << messageToPlainText(text).toStdString() << std::endl;
}

bool ConsoleMessages::askYesNo(const QString& text)
{
    // The question is echoed with "j" written after it, so the log shows the Yes it was given.
    std::cerr << messageToPlainText(text).toStdString() << " [j/n] j" << std::endl;
    return true;
}

bool ScriptedMessages::askYesNo(const QString& text)
{
    shown.push_back({MessageKind::Question, text});
    // Counted after the push, so the first question gives asked = 1 and reads answers[0]; with two
    // answers listed, the third question gets defaultAnswer.
    const size_t asked = std::count_if(shown.begin(), shown.end(),
                                       [](const Shown& s) { return s.kind == MessageKind::Question; });
    return asked <= answers.size() ? answers[asked - 1] : defaultAnswer;
}

} // namespace b2d
