#pragma once

#include <QString>

namespace b2d {

// The UID root is the registered prefix (digits and dots, ending with a dot) every UID of the
// objects is made under: an instance is root + patient + "." + category + "." + picture, a study
// or series root + patient (+ the day's date and the sums of the modality and of the study
// description) + ".1" or ".2". Stored objects and the database's DICOMBILDER rows rely on these
// UIDs, so the scheme never changes; only the root is the installation's own.
//
// Each installation sets its root (the machine setting DICOMSettings/UIDRoot, or --uid-root on
// the command line); the root built into the program (B2D_UID_ROOT) is only for trying it:
// two installations using it write the same UIDs for different pictures.

// The longest root accepted. With 32 characters an instance UID fits in 64 for any three
// numbers of up to 10 digits (every patient, category and picture number that fits in 32
// bits), and a day's study UID for any such patient number with its 8-digit date, a modality
// sum of 4 digits and a description sum of 5 (a modality of 16 letters, a description of 64
// Latin-1 characters). Any longer root leaves some real numbers without a valid UID.
constexpr int MaxUidRootLength = 32;

// The root built into the program.
QString builtInUidRoot();
// Why root cannot be a UID root (a valid UID prefix, ending with a dot, at most
// MaxUidRootLength characters); empty when it can.
QString uidRootProblem(const QString& root);

// The root the objects' UIDs are made under: the built-in one until setUidRoot is called.
QString UidRoot();
// Makes root the one UidRoot() gives, for objects made on any thread from now on; a run sets
// it before its first picture. Throws Error with uidRootProblem's text when root is unusable.
void setUidRoot(const QString& root);

// The program as the writer of a file, in its file meta information: the Implementation Class
// UID (0002,0012), the built-in root + "0." + the version's numbers, at least three (no object
// UID has that form: an instance has three numbers after the root, a study or series two or a
// date of 8 digits as its second), and the Implementation Version Name (0002,0013),
// "BILD2DICOM_" + version.
QString implementationClassUid();
QString implementationVersionName();

} // namespace b2d
