#include "ui/main/Window1.h"

#include "app/App.h"
#include "ui/main/Pictures.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/SegmentedButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QToolButton>

// Placeholder layout; the search window replaces it.
Window1::Window1(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Dirkwell"));
    auto *central = new QWidget(this);
    central->setFixedSize(602, 290);
    setCentralWidget(central);
    SegmentedButtonRole = new SegmentedButton({QStringLiteral("All"), QStringLiteral("Fac/Staff"),
                                               QStringLiteral("Students"), QStringLiteral("Parents"),
                                               QStringLiteral("Alumni"), QStringLiteral("Courses"),
                                               QStringLiteral("Classes")},
                                              77, central);
    SearchComboBox = new QLineEdit(central);
    ClearBevelButton = new QToolButton(central);
    RecentsBevelButton1 = new QToolButton(central);
    SelectedPKLabel = new QLabel(central);
    CopiedLabel1 = new QLabel(QStringLiteral("Copied!"), central);
    Listbox1 = new QListView(central);
    Listbox1Model = new ResultsModel(this);
    Listbox1->setModel(Listbox1Model);
    BevelButtonRecord = new QToolButton(central);
    BevelButtonIAM = new QToolButton(central);
    BevelButtonPortal = new QToolButton(central);
    BevelButtonEmail = new QToolButton(central);
    BevelButtonImpersonate = new QToolButton(central);
    BevelButtonCopy = new QToolButton(central);
    GroupBox1 = new QFrame(central);
    RecordCountLabel = new QLabel(QStringLiteral("Person Records: 0000"), GroupBox1);
    DataCacheLabel = new QLabel(QStringLiteral("Last data cached: 12/29/20 4:35pm"), GroupBox1);
    Timer1 = new QTimer(this);
    Listbox1VisibleTimer = new QTimer(this);
    URLConnection1 = new QNetworkAccessManager(this);
    URLConnection2 = new QNetworkAccessManager(this);
    setupActions();
    setupRecents();
    setupUpdateCheck();
}

Window1::~Window1() = default;

void Window1::SearchChanged() {}
int Window1::GetCachedRecordCount() { return 0; }
bool Window1::SelectedRoleIsPerson() const { return false; }
void Window1::ClearSearch() {}
void Window1::EnableActions() {}
bool Window1::HasAllRequiredPrefs() { return false; }
void Window1::opening() {}
