#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace b2d {

// The help window: how to prepare the practice database and the converter, and how to convert.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    QPlainTextEdit* helpTextView = nullptr;
    static QString helpText();
};

} // namespace b2d
