#pragma once

#include "db/Database.h"

#include <QString>

#include <memory>

namespace b2d {

// Opens sql on the connection of sharedQuery (the main window's SharedQuery) and returns the
// open query on its first row; the caller owns it. Throws DatabaseError with the text
// "Det gick inte att utföra SQL-frågan: <sql>!" and the reason, two line breaks apart, when it
// fails. A connection without a transaction is left inside one that this begins: later code
// commits or rolls it back.
std::unique_ptr<Query> RunQuery(const Query& sharedQuery, const QString& sql);

} // namespace b2d
