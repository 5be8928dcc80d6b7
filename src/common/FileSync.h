#pragma once

#include <QFileDevice>
#include <QString>

namespace b2d {

// The system's error number says the disk (or the user's quota on it) is full.
bool isDiskFull(int error);

// Makes the folder and every missing folder above it; false, with the system's error number in
// error, when it cannot (on Windows too, where the folder calls set no errno).
bool makeFolderPath(const QString& folder, int& error);

// Puts what an open file holds on the disk; false (errno telling why) when the system refuses.
bool syncToDisk(QFileDevice& file);

// Puts a folder's entries on the disk, so that a file just created or renamed in it survives a
// crash of the machine. Best effort: a folder that cannot be opened is left as it is.
void syncFolder(const QString& folder);

} // namespace b2d
