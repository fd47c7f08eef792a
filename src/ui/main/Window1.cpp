#include "ui/main/Window1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>

Window1::Window1(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Dirkwell"));
    setFixedSize(602, 290);
    SearchComboBox = new QLineEdit(this);
    SearchComboBox->setObjectName(QStringLiteral("SearchComboBox"));
    SearchComboBox->setGeometry(16, 56, 493, 22);
    SearchComboBox->setPlaceholderText(QStringLiteral("Search"));
}

void Window1::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the program.
    event->accept();
    QApplication::quit();
}
