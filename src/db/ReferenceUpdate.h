#pragma once

#include "db/Database.h"

#include <QString>

namespace b2d {

// The SUCCEED list of the run's logs, as the reference update writes into it. The run hands
// in its own log object behind this.
class SucceedList {
public:
    virtual ~SucceedList() = default;
    // The SUCCEED log's "Log aktiv" switch.
    virtual bool active() const = 0;
    // Appends a line to the SUCCEED list and selects it, whatever the switch says.
    virtual void addLine(const QString& line) = 0;
};

// Moves the practice database's references from a converted picture to its new DICOM object
// and, on request, deletes the picture row. One instance (referenceUpdate) lives for the program; it
// works through the connection it is given, which must be open when moveReferences runs.
//
// The caller runs moveReferences only after the picture's object is durably stored. Every change
// for one picture is one transaction: on any error everything of that picture is rolled back,
// the database keeps its previous references and the picture row, and the line
// "Error in UPDATE/DELETE! Picture: <patientnr>.<bildnr>, <error>" goes to the SUCCEED list.
class ReferenceUpdate {
public:
    ReferenceUpdate(DatabaseConnection& connection, SucceedList& succeedList);
    ReferenceUpdate(const ReferenceUpdate&) = delete;
    ReferenceUpdate& operator=(const ReferenceUpdate&) = delete;

    struct Outcome {
        bool committed = false;
        QString error; // why it was not, when it was not
        explicit operator bool() const { return committed; }
    };

    // bildnr is the picture's LOPNR; raderaPatbilder the "Radera bildreferens" choice;
    // patanalyserOpen whether the analysis table PATANALYSER could be opened at connect time.
    // Committed when every statement succeeded and the transaction was committed. A transaction
    // already open on the connection is committed before this picture's own begins. The
    // transaction takes the write lock first; when it meets another writer's lock or a deadlock
    // it is rolled back and tried again a few times. No error leaves this routine.
    Outcome moveReferences(int patientnr, int bildnr, const QString& SOPInstanceUID, bool raderaPatbilder,
                       bool patanalyserOpen);

    // Tries of one picture's transaction when it keeps meeting locks, and the pause before the
    // second; each later pause is twice as long.
    static constexpr int BusyTries = 4;
    int busyPauseMs = 250;

    // True when an analysis (only looked at when patanalyserOpen) or the patient's status
    // picture refers to the picture. Database errors are thrown as DatabaseError.
    bool isReferenced(int patientnr, int bildnr, bool patanalyserOpen);

    // Each statement of the update runs on this query.
    Query qryFix;

private:
    void prepareFix(const QString& sql);
    QVariant fixValue(const QString& sql, const QString& field);
    void execFix(const QString& sql);
    void update(int patientnr, int bildnr, const QString& SOPInstanceUID, bool raderaPatbilder,
                bool patanalyserOpen);

    DatabaseConnection& m_connection;
    SucceedList& m_succeedList;
};

} // namespace b2d
