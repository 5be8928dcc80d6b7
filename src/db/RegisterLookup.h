#pragma once

#include "db/Database.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace b2d {

// Finds a patient's clinic registration that was valid on a given date: the clinic names a
// picture's standard tags ask for. One instance (registerLookup) lives for the program; it reads
// through the connection it is given, which must be open when find runs.
//
//   RegisterLookup registerLookup(connection);
//   if (registerLookup.find(pictureDate, patientnr) && !registerLookup.getField("KLINIKNAMN").isNull())
//       ... registerLookup.getField("KLINIKNAMN").toString() ...
class RegisterLookup {
public:
    explicit RegisterLookup(DatabaseConnection& connection);
    ~RegisterLookup();
    RegisterLookup(const RegisterLookup&) = delete;
    RegisterLookup& operator=(const RegisterLookup&) = delete;

    // Opens the patient's registrations (those with a REGDATUM, oldest first; read again only
    // for another patient or after close) and stands on the
    // last one dated on or before the day of datum; when all are later, on the earliest. An
    // invalid datum counts as a day before every registration. False when the patient has no
    // registration. Database errors are thrown as DatabaseError.
    bool find(const QDateTime& datum, int patientnr);

    // The current registration's field (a null QVariant when the value is null, and for every
    // field after a find that found nothing). Throws DatabaseError for a field the query
    // does not have, or before any find.
    QVariant getField(const QString& fieldName) const;

    // Closes the registrations: the next find reads them anew.
    void close();

    // BEHUPPG joined with its PATREG row and that registration's clinic (KLINIKNAMN) and
    // referring clinic (TRKLINIKNAMN); parameter PATIENTNR.
    Query qryReg;

private:
    std::optional<int> m_patient; // whose registrations qryReg holds
};

} // namespace b2d
