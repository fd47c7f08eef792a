#pragma once

#include <QWidget>

class QPlainTextEdit;

// Shows a failure report and lets the user mail it.
class ErrorReportWindow : public QWidget {
    Q_OBJECT
public:
    explicit ErrorReportWindow(QWidget *parent = nullptr);

    void ReportError(const QString &errorText);
    QString reportText() const;

    QPlainTextEdit *TextArea1 = nullptr;
};
