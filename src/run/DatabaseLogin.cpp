/*
 * Fills in the connection string in DataProviderState with a database login. When the string names
 * no provider, a data-provider file is looked for in turn: the name as given, the name under the
 * data links folder, the only .udl file in that folder (saved as the default), and finally the
 * chooser. The string is then rebuilt from that file's oledb Provider value. The login fields are
 * parsed out of the string. A blank user or password without integrated security is filled from
 * the stored login or, failing that, the built-in one, and then written back. Any exception ends
 * in an error message and false.
 */
#include "run/DatabaseLogin.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Settings.h"
#include "db/StoredLoginCipher.h"

namespace b2d {

bool PrepareDatabaseLogin(DataProviderState& state, LoginServices& services, const QString& userName,
                          const QString& password)
{
    try {
        QString& cs = state.CurrentConnectionString;
        // The test is case-insensitive through toUpper. A string that already names a provider
        // skips the whole file search and keeps its other fields.
        if (!cs.toUpper().contains(QLatin1String("PROVIDER="))) {
            // A bare file name is retried under the data links folder by plain concatenation, so
            // the folder text must already end with its separator.
            if (!fileExists(state.DataProviderFile) && fileExists(state.DataLinksFolder + state.DataProviderFile))
                state.DataProviderFile = state.DataLinksFolder + state.DataProviderFile;
            if (!fileExists(state.DataProviderFile)) {
                QString failure;
                // A failing scan shows its text but does not stop the search; found is then taken
                // as it came back, possibly empty.
                const QStringList found = FindFiles(state.DataLinksFolder, QStringLiteral("*.udl"), &failure);
                if (!failure.isEmpty())
                    services.messages.ShowErrorMessage(QStringLiteral("Det gick inte att skanna efter filer!\r\r") + failure);
                // Only a single .udl file is taken and stored as the default. With none or
                // several, the file stays missing and the next step asks for one.
                if (found.size() == 1) {
                    state.DataProviderFile = found.front();
                    services.settings.WriteSetting("DataProvider", "DefaultDataProvider", state.DataProviderFile);
                }
            }
            if (!fileExists(state.DataProviderFile)) {
                services.messages.ShowMessageText(
                    QStringLiteral("Kunde inte hitta den angivna DataProvider-filen \"%1\"!\r"
                                   "Kontrollera att filen finns i den aktuella katalogen och försök igen!\r\r"
                                   "Välj databasanslutning i nästa dialog")
                        .arg(state.DataProviderFile));
                // With no chooser, as on the command line, a missing file is an error. The throw
                // reaches the outer catch, which shows the message and returns false.
                if (!services.chooser)
                    throw std::runtime_error(
                        QStringLiteral("Ingen DataProvider-fil: %1").arg(state.DataProviderFile).toStdString());
                // The chooser returns a name without its folder, so the folder is put in front.
                state.DataProviderFile =
                    state.DataLinksFolder + services.chooser->ChooseDataProvider(QStringLiteral("DefaultDataProvider"));
            }
            // cs is replaced entirely by Provider= plus the file's value. The fields read next
            // come only from this new string.
            cs = "Provider=" + ReadIniValue(state.DataProviderFile, "oledb", "Provider");
        }

        DatabaseLogin& login = state.login;
        login.Databasename = GetConnectionStringField(cs, "Initial Catalog=", ";");
        login.ServerName = GetConnectionStringField(cs, "Data Source=", ";");
        login.Username = GetConnectionStringField(cs, "User ID=", ";");
        login.Password = GetConnectionStringField(cs, "Password=", ";");

        login.fallbackReason.clear();
        const bool integrated = asksForIntegratedSecurity(cs);
        // Whitespace-only counts as blank. Either field blank triggers the stored login, unless
        // the string asks for integrated security.
        if ((login.Username.trimmed().isEmpty() || login.Password.trimmed().isEmpty()) && !integrated) {
            try {
                const QString provider = "Provider=" + GetConnectionStringField(cs, "Provider=", ";");
                const QString target = ";Initial Catalog=" + login.Databasename + ";Data Source=" + login.ServerName;
                std::pair<QString, QString> stored;
                // The stored login is first read over an integrated-security connection to the
                // same catalog and server. If that throws, it is read again with the caller's user
                // name and password.
                try {
                    stored = services.readStoredLogin(provider + ";Integrated Security=SSPI;Persist Security Info=False"
                                                      + target);
                } catch (const std::exception&) {
                    stored = services.readStoredLogin(provider + ";Password=" + password
                                                      + ";Persist Security Info=True;User ID=" + userName + target);
                }
                // Both stored values pass through the cipher before use; a failure there also
                // lands in the fallback below.
                login.Username = services.cipher.decipher(stored.first);
                login.Password = services.cipher.decipher(stored.second);
            } catch (const std::exception& e) {
                // Any failure of reading or deciphering gives the built-in login. The reason is
                // kept for connectDatabase, which tells the user.
                std::tie(login.Username, login.Password) = fallbackLogin();
                login.fallbackReason = errorText(e);
            }
        }

        // With integrated security the string is left as it is. Otherwise every login field is
        // written back, so the string itself carries the credentials and Persist Security
        // Info=True.
        if (!integrated) {
            SetConnectionStringField(cs, "Persist Security Info=", ";", "True");
            SetConnectionStringField(cs, "Initial Catalog=", ";", login.Databasename);
            SetConnectionStringField(cs, "Data Source=", ";", login.ServerName);
            SetConnectionStringField(cs, "User ID=", ";", login.Username);
            SetConnectionStringField(cs, "Password=", ";", login.Password);
        }
        return true;
    } catch (const std::exception& e) {
        services.messages.ShowErrorMessage(
            QStringLiteral("Det gick inte att hämta användarnamn och lösenord till databasen!\r\r") + errorText(e));
        return false;
    }
}

} // namespace b2d
