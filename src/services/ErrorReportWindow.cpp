#include "services/ErrorReportWindow.h"

#include <QPlainTextEdit>

ErrorReportWindow::ErrorReportWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Error Report"));
    resize(600, 358);
    TextArea1 = new QPlainTextEdit(this);
    TextArea1->setGeometry(20, 20, 560, 156);
    TextArea1->setReadOnly(true);
}

void ErrorReportWindow::ReportError(const QString &errorText)
{
    TextArea1->setPlainText(errorText);
}

QString ErrorReportWindow::reportText() const
{
    return TextArea1->toPlainText();
}
