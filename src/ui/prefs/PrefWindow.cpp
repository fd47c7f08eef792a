/*
 * Builds and runs the one preferences window: seven tabs, the API and General panels hosted on the
 * first two, and controls placed by hand on the other five. The constructor creates every control,
 * loads the stored preferences into them, and only then connects the write-through handlers, so
 * loading never writes anything back. The domain fields, the alumni menu and the year field store
 * on each change. The role, student and parent boxes and the portal list are stored by SavePrefs
 * only on OK, on close, or when App asks for a save. A close is refused while no Faculty / Staff
 * role is ticked, unless the application is ending from outside.
 */
#include "ui/prefs/PrefWindow.h"

#include "app/App.h"
#include "base/Platform.h"
#include "sync/CacheRefresh.h"
#include "ui/main/LargeText.h"
#include "ui/main/MainMenuBar.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"
#include "ui/refresh/APIContainerControl.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>

namespace {

// QPointer turns null when the window deletes itself on close, so showSingle then builds a fresh
// window and instance() returns nullptr.
QPointer<PrefWindow> g_prefs;

// Indexes of the checked boxes, ascending, joined by "," without blanks.
QString checkedIndexes(const QList<QCheckBox *> &boxes)
{
    // Example: with boxes 0, 2 and 5 ticked the result is "0,2,5"; with none ticked it is the
    // empty string.
    QString text;
    for (int i = 0; i < boxes.size(); ++i) {
        if (!boxes[i]->isChecked())
            continue;
        if (!text.isEmpty())
            text += u',';
        text += QString::number(i);
    }
    return text;
}

// A plain substring test: with single-digit indexes that is membership.
void checkIndexes(const QList<QCheckBox *> &boxes, const QString &stored)
{
    // Stored "0,2,5" ticks boxes 0, 2 and 5 and unticks the rest; an empty stored value unticks
    // every box.
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(stored.contains(QString::number(i)));
}

// A domain of one character is taken for a typing slip and not used.
void writeDomainThrough(QLineEdit *field, const QString &key)
{
    // "a" is stored as the empty string, while "ab" is stored as typed. The connection's context
    // is the field itself, so it ends when the field is destroyed.
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [key](const QString &text) { App().SetPref(key, text.size() > 1 ? text : QString()); });
}

} // namespace

PrefWindow::PrefWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // Closing deletes the window, which is what clears g_prefs.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("PrefWindow"));
    // A save requested by App goes through saveWithoutAsking, so no message can appear and an
    // empty role list is not stored.
    connect(&App(), &App::saveRequested, this, &PrefWindow::saveWithoutAsking);
    setWindowTitle(tr("Preferences"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The shared menu bar sits above the 677 x 394 client area; its Close
    // Window item closes this window through the close check below.
    MainMenuBar::attachTo(this);
    body_ = new QWidget(this);
    body_->setFixedSize(677, 394);
    setCentralWidget(body_);
    // Fixes the window to the size of its contents, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    TabPanel1 = new QTabWidget(body_);
    TabPanel1->setObjectName(QStringLiteral("TabPanel1"));
    TabPanel1->setGeometry(20, 0, 637, 342);
    // The titles must stay in the order of the Tab enum, because placeOnTab uses the enum value as
    // the page index.
    for (const QString &title :
         {tr("API"), tr("General"), tr("Faculty / Staff"), tr("Students"), tr("Parents"), tr("Alumni"), tr("Portals")})
        TabPanel1->addTab(new QWidget, title);

    const QStringList roles{
        tr("Coach"),
        tr("Staff"),
        tr("Faculty"),
        tr("Substitute Staff"),
        tr("Substitute Teacher"),
        tr("Staff/Faculty - Future"),
        tr("Staff - Ancillary"),
        tr("Staff - Other"),
    };
    // A box's position in this list is the index stored in fac_staff_api_roles, so reordering the
    // roles changes what stored values mean. The first three boxes are 100 wide and the rest 172;
    // the tops run from 17 down to 157 for box 7.
    for (int i = 0; i < roles.size(); ++i) {
        auto *box = new QCheckBox(roles[i]);
        box->setObjectName(QStringLiteral("CheckBox1_%1").arg(i));
        CheckBox1 << box;
        placeOnTab(TabFacStaff, box, QRect(20, 17 + 20 * i, i <= 2 ? 100 : 172, 20));
    }
    Label2 = new QLabel(tr("Append domain (For impersonation):"));
    Label2->setObjectName(QStringLiteral("Label2"));
    placeOnTab(TabFacStaff, Label2, QRect(20, 189, 225, 20));
    AppendDomainFacStaffTextField = new QLineEdit;
    AppendDomainFacStaffTextField->setObjectName(QStringLiteral("AppendDomainFacStaffTextField"));
    Label2->setBuddy(AppendDomainFacStaffTextField);
    placeOnTab(TabFacStaff, AppendDomainFacStaffTextField, QRect(257, 189, 225, 22));

    const QStringList students{
        tr("For current students, current program students and former program students"),
        tr("For future students and future program students"),
        tr("For current students only (no program students)"),
    };
    // Unlike the other tabs, these tops are not evenly spaced.
    const int studentTops[] = {17, 38, 58};
    for (int i = 0; i < students.size(); ++i) {
        auto *box = new QCheckBox(students[i]);
        box->setObjectName(QStringLiteral("StudentOptionCheckBox_%1").arg(i));
        StudentOptionCheckBox << box;
        placeOnTab(TabStudents, box, QRect(20, studentTops[i], 547, 20));
    }
    Label3 = new QLabel(tr("Append domain (For impersonation):"));
    Label3->setObjectName(QStringLiteral("Label3"));
    placeOnTab(TabStudents, Label3, QRect(20, 90, 225, 20));
    AppendDomainStuTextField = new QLineEdit;
    AppendDomainStuTextField->setObjectName(QStringLiteral("AppendDomainStuTextField"));
    Label3->setBuddy(AppendDomainStuTextField);
    placeOnTab(TabStudents, AppendDomainStuTextField, QRect(257, 90, 225, 22));

    const QStringList parents{
        tr("All Parents"),
        tr("Current Parents"),
        tr("Parents of Future Students"),
        tr("Parents of Applicants"),
    };
    for (int i = 0; i < parents.size(); ++i) {
        auto *box = new QCheckBox(parents[i]);
        box->setObjectName(QStringLiteral("ParentOptionCheckBox_%1").arg(i));
        ParentOptionCheckBox << box;
        placeOnTab(TabParents, box, QRect(20, 17 + 20 * i, i == 0 ? 100 : 225, 20));
    }
    Label4 = new QLabel(tr("Append domain (For impersonation):"));
    Label4->setObjectName(QStringLiteral("Label4"));
    placeOnTab(TabParents, Label4, QRect(20, 109, 225, 20));
    AppendDomainParentsTextField = new QLineEdit;
    AppendDomainParentsTextField->setObjectName(QStringLiteral("AppendDomainParentsTextField"));
    Label4->setBuddy(AppendDomainParentsTextField);
    placeOnTab(TabParents, AppendDomainParentsTextField, QRect(257, 108, 225, 22));

    AlumniPopupMenu = new QComboBox;
    AlumniPopupMenu->setObjectName(QStringLiteral("AlumniPopupMenu"));
    AlumniPopupMenu->setAccessibleName(tr("Alumni"));
    placeOnTab(TabAlumni, AlumniPopupMenu, QRect(20, 33, 279, 20));
    Label1 = new QLabel(tr("Only include graduation year:"));
    Label1->setObjectName(QStringLiteral("Label1"));
    placeOnTab(TabAlumni, Label1, QRect(20, 65, 189, 20));
    AlumniTextField = new QLineEdit;
    AlumniTextField->setObjectName(QStringLiteral("AlumniTextField"));
    Label1->setBuddy(AlumniTextField);
    // The validator also accepts the empty string, so the year can be cleared; it rejects anything
    // but up to four digits.
    AlumniTextField->setMaxLength(4);
    AlumniTextField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), AlumniTextField));
    placeOnTab(TabAlumni, AlumniTextField, QRect(206, 65, 93, 22));

    PortalListbox = new QListWidget;
    PortalListbox->setObjectName(QStringLiteral("PortalListbox"));
    PortalListbox->setAccessibleName(tr("Portals"));
    PortalListbox->setSelectionMode(QAbstractItemView::SingleSelection);
    PortalListbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    placeOnTab(TabPortals, PortalListbox, QRect(20, 18, 300, 200));
    PortalTextField = new QLineEdit;
    PortalTextField->setObjectName(QStringLiteral("PortalTextField"));
    PortalTextField->setAccessibleName(tr("Portal suffix"));
    placeOnTab(TabPortals, PortalTextField, QRect(20, 229, 226, 22));
    // "+" and "-" say little to a screen reader or a new user.
    PushButton2 = new QPushButton(QStringLiteral("+"));
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setAccessibleName(tr("Add portal"));
    PushButton2->setToolTip(tr("Add portal"));
    placeOnTab(TabPortals, PushButton2, QRect(258, 230, 25, 20));
    PushButton3 = new QPushButton(QStringLiteral("-"));
    PushButton3->setObjectName(QStringLiteral("PushButton3"));
    PushButton3->setAccessibleName(tr("Remove portal"));
    PushButton3->setToolTip(tr("Remove selected portal"));
    placeOnTab(TabPortals, PushButton3, QRect(295, 229, 25, 21));

    // OK sits on body_ rather than on a page, so it shows under every tab.
    PushButton1 = new QPushButton(tr("OK"), body_);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(298, 354, 80, 20);
    PushButton1->setDefault(true);

    // Controls open first, then the window.
    TabPanel1_Open();
    // Needs the two panels that TabPanel1_Open has just created, because it reads their controls.
    setTabOrderOfControls();
    // The domain fields are filled before writeDomainThrough is connected. Otherwise this setText
    // would write back, and a stored one-character domain would be cleared.
    AppendDomainFacStaffTextField->setText(App().GetPref(QStringLiteral("append_domain_username_facstaff")));
    AppendDomainStuTextField->setText(App().GetPref(QStringLiteral("append_domain_username_students")));
    AppendDomainParentsTextField->setText(App().GetPref(QStringLiteral("append_domain_username_parents")));
    // addItems on the empty menu selects row 0 and emits currentIndexChanged. Because the change
    // handler is not connected yet, that emission stores nothing.
    AlumniPopupMenu_Open();
    // Must follow the menu's load, because the year field's enabled state is read from the menu's
    // current row.
    AlumniTextField_Open();
    Event_Open();
    TabPanel1->setCurrentIndex(TabAPI);
    dw::growForText(this);

    // Write-through starts once everything shows the stored values.
    writeDomainThrough(AppendDomainFacStaffTextField, QStringLiteral("append_domain_username_facstaff"));
    writeDomainThrough(AppendDomainStuTextField, QStringLiteral("append_domain_username_students"));
    writeDomainThrough(AppendDomainParentsTextField, QStringLiteral("append_domain_username_parents"));
    connect(AlumniPopupMenu, &QComboBox::currentIndexChanged, this, &PrefWindow::AlumniPopupMenu_Change);
    connect(AlumniTextField, &QLineEdit::textChanged, this,
            [](const QString &text) { App().SetPref(QStringLiteral("alumni_grad_year"), text); });
    connect(PushButton1, &QPushButton::clicked, this, &PrefWindow::PushButton1_Action);
    connect(PushButton2, &QPushButton::clicked, this, &PrefWindow::PushButton2_Action);
    connect(PushButton3, &QPushButton::clicked, this, &PrefWindow::PushButton3_Action);
    // OK is the default button: Return presses it from anywhere in the
    // window, except in the portal field with a portal typed, where it adds
    // that portal as "+" does and the window stays open.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            // Return with an empty portal field falls through to OK.
            if (PortalTextField->hasFocus() && !PortalTextField->text().isEmpty())
                PushButton2->click();
            else
                PushButton1->click();
        });
    }
    // Ctrl+Tab turns the tabs from any control; left to the tab panel, a
    // focused pop-up menu would take it as a key to search by.
    const auto turnTabs = [this](int step) {
        // Adding count before the modulo keeps the index non-negative. From tab 0 with step -1 and
        // seven tabs: (0 - 1 + 7) % 7 = 6, the Portals tab.
        TabPanel1->setCurrentIndex((TabPanel1->currentIndex() + step + TabPanel1->count()) % TabPanel1->count());
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this,
            [turnTabs] { turnTabs(1); });
    // Qt may report Shift+Tab as Backtab, so both sequences are bound to go back one tab.
    for (const QKeySequence &key :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [turnTabs] { turnTabs(-1); });
}

PrefWindow::~PrefWindow() = default;

PrefWindow *PrefWindow::showSingle()
{
    // Repeated calls reuse the open window and bring it to the front instead of building a second
    // one.
    if (!g_prefs)
        g_prefs = new PrefWindow();
    g_prefs->show();
    g_prefs->raise();
    g_prefs->activateWindow();
    return g_prefs;
}

PrefWindow *PrefWindow::instance()
{
    return g_prefs;
}

void PrefWindow::placeOnTab(Tab tab, QWidget *control, const QRect &pageRect)
{
    // Reparenting to the page makes pageRect relative to that page, not to the window.
    control->setParent(TabPanel1->widget(tab));
    control->setGeometry(pageRect);
}

void PrefWindow::setTabOrderOfControls()
{
    // Tab bar, the controls of each tab in reading order, then OK. The
    // panels are created after the tabs' own controls, so creation order
    // alone would put them last; hidden tabs are skipped by Tab anyway.
    QList<QWidget *> order{TabPanel1->tabBar(),
                           apiContainerControl->TextField1,
                           apiContainerControl->TextField2,
                           apiContainerControl->PasswordTextField,
                           apiContainerControl->SavePasswordCheckBox,
                           apiContainerControl->UpdateCacheButton,
                           generalPrefsContainerControl->CheckBox2,
                           generalPrefsContainerControl->CheckBox3,
                           generalPrefsContainerControl->CheckBox4,
                           generalPrefsContainerControl->PopupMenu1,
                           generalPrefsContainerControl->CheckBox5,
                           generalPrefsContainerControl->AutoRefreshPopupMenu};
    for (QCheckBox *box : std::as_const(CheckBox1))
        order << box;
    order << AppendDomainFacStaffTextField;
    for (QCheckBox *box : std::as_const(StudentOptionCheckBox))
        order << box;
    order << AppendDomainStuTextField;
    for (QCheckBox *box : std::as_const(ParentOptionCheckBox))
        order << box;
    order << AppendDomainParentsTextField << AlumniPopupMenu << AlumniTextField << PortalListbox << PortalTextField
          << PushButton2 << PushButton3 << PushButton1;
    // Chains each control to the next one in the list, so one missing pair would break the order
    // at that point.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void PrefWindow::TabPanel1_Open()
{
    // The panel is built on the shared refresh object and has a fixed size of its own, so it is
    // placed at the page origin at exactly that size.
    apiContainerControl = new APIContainerControl(dw::CacheRefresh::instance(), TabPanel1->widget(TabAPI));
    placeOnTab(TabAPI, apiContainerControl, QRect(QPoint(0, 0), apiContainerControl->size()));
    generalPrefsContainerControl = new GeneralPrefsContainerControl(TabPanel1->widget(TabGeneral));
    // The panel's controls start at its left edge; it sits where they line up
    // with the other tabs' controls.
    placeOnTab(TabGeneral, generalPrefsContainerControl, QRect(QPoint(20, 0), generalPrefsContainerControl->size()));
}

void PrefWindow::AlumniPopupMenu_Open()
{
    AlumniPopupMenu->addItems({tr("Do not sync Alumni"), tr("Sync Alumni"), tr("Sync Former Students"),
                               tr("Sync Alumni and Former Students")});
    // A number this window never writes selects no row.
    const int row = App().GetPref(QStringLiteral("alumni_options")).trimmed().toInt();
    // An empty or non-numeric value gives toInt() == 0 and selects "Do not sync Alumni"; a stored
    // "7" gives -1, which selects no row.
    AlumniPopupMenu->setCurrentIndex(row >= 0 && row < AlumniPopupMenu->count() ? row : -1);
}

void PrefWindow::AlumniPopupMenu_Change(int index)
{
    // Index -1 means no row is selected; nothing is stored in that case.
    if (index < 0)
        return;
    App().SetPref(QStringLiteral("alumni_options"), QString::number(index));
    // The year field is enabled only for rows 1 to 3; row 0 disables it, but the stored year is
    // kept.
    AlumniTextField->setEnabled(false);
    if (index >= 1)
        AlumniTextField->setEnabled(true);
}

void PrefWindow::AlumniTextField_Open()
{
    AlumniTextField->setText(App().GetPref(QStringLiteral("alumni_grad_year")));
    // Applies the same rule at load: the field is enabled only when a row above 0 is selected.
    AlumniTextField->setEnabled(AlumniPopupMenu->currentIndex() > 0);
}

void PrefWindow::Event_Open()
{
    checkIndexes(CheckBox1, App().GetPref(QStringLiteral("fac_staff_api_roles")));
    checkIndexes(StudentOptionCheckBox, App().GetPref(QStringLiteral("student_options")));
    checkIndexes(ParentOptionCheckBox, App().GetPref(QStringLiteral("parent_options")));
    // Splitting an empty string would still give one empty row, hence the check. KeepEmptyParts
    // turns "a,,b" into three rows, the middle one empty.
    const QString portals = App().GetPref(QStringLiteral("portal_sufixes"));
    if (!portals.isEmpty())
        PortalListbox->addItems(portals.split(u',', Qt::KeepEmptyParts));
}

void PrefWindow::SavePrefs()
{
    // withoutAsking_ is true only inside saveWithoutAsking; in that case an empty role list is not
    // written.
    const QString roles = checkedIndexes(CheckBox1);
    // Nobody can be told that no role is ticked: the stored list stays.
    if (!roles.isEmpty() || !withoutAsking_)
        App().SetPref(QStringLiteral("fac_staff_api_roles"), roles);
    App().SetPref(QStringLiteral("student_options"), checkedIndexes(StudentOptionCheckBox));
    App().SetPref(QStringLiteral("parent_options"), checkedIndexes(ParentOptionCheckBox));

    QStringList rows;
    // The rows are joined in list order, so the portal menu lists them in the order they appear
    // here.
    for (int i = 0; i < PortalListbox->count(); ++i)
        rows << PortalListbox->item(i)->text();
    // The main window's portal menu follows the stored list.
    App().SetPref(QStringLiteral("portal_sufixes"), rows.join(u','));
}

// Returns true to refuse the close. It switches to the Faculty / Staff tab so the boxes in
// question are shown with the message.
bool PrefWindow::Event_CancelClose()
{
    for (const QCheckBox *box : std::as_const(CheckBox1)) {
        if (box->isChecked())
            return false;
    }
    TabPanel1->setCurrentIndex(TabFacStaff);
    dw::platform().showMessage(tr("You must have atleast one Faculty / Staff role selected."));
    return true;
}

void PrefWindow::saveWithoutAsking()
{
    // Sets withoutAsking_ only for this call and restores its earlier value afterwards, even when
    // calls nest.
    const QScopedValueRollback<bool> quiet(withoutAsking_, true);
    SavePrefs();
}

void PrefWindow::closeEvent(QCloseEvent *event)
{
    // A quit from outside asks nothing and cannot be refused, not even one
    // that comes while the check's message is up.
    if (!App().endingFromOutside() && Event_CancelClose() && !App().endingFromOutside()) {
        event->ignore();
        return;
    }
    // A quit from outside stores without the role rule. Any other close that gets this far has
    // passed the role check, so SavePrefs stores the full set.
    if (App().endingFromOutside())
        saveWithoutAsking();
    else
        SavePrefs();
    // The base handler accepts the event, and WA_DeleteOnClose then deletes the window.
    QMainWindow::closeEvent(event);
}

void PrefWindow::PushButton1_Action()
{
    // close() runs closeEvent, which repeats the role check and stores again. When no role is
    // ticked, this first save has already written the empty role list before the close is refused.
    SavePrefs();
    close();
}

void PrefWindow::PushButton2_Action()
{
    const QString text = PortalTextField->text();
    // Empty text adds nothing; a suffix that is already listed is added again.
    if (text.isEmpty())
        return;
    PortalListbox->addItem(text);
    PortalTextField->clear();
}

void PrefWindow::PushButton3_Action()
{
    const QList<QListWidgetItem *> selected = PortalListbox->selectedItems();
    // In single-selection mode at most one row is selected; takeItem removes it from the list and
    // delete frees it.
    if (PortalListbox->count() == 0 || selected.isEmpty())
        return;
    delete PortalListbox->takeItem(PortalListbox->row(selected.first()));
}
