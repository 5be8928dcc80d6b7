#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace b2d {

// The base of every error this program raises: it carries the text for the user (Swedish or
// the library's own English), kept as UTF-8 in what().
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()) {}
    explicit Error(const std::string& text) : std::runtime_error(text) {}
    explicit Error(const char* text) : std::runtime_error(text) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// The text of any exception, ours or a library's.
inline QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace b2d
