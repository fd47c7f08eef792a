#include "ui/main/Window1.h"

#include "actions/RecordActions.h"
#include "app/App.h"
#include "app/Contrast.h"
#include "base/Platform.h"
#include "search/SearchEngine.h"
#include "store/PrefStore.h"
#include "sync/AutoRefresh.h"
#include "sync/CacheRefresh.h"
#include "sync/RefreshPlan.h"
#include "ui/main/Announcements.h"
#include "ui/main/LargeText.h"
#include "ui/main/MainMenuBar.h"
#include "ui/main/Pictures.h"
#include "ui/main/ResultsDelegate.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/ResultsView.h"
#include "ui/main/SegmentedButton.h"
#include "ui/refresh/StatusText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <iterator>

namespace {

QToolButton *makeButton(QWidget *parent, const QString &name, const QRect &geometry, const QString &caption,
                        const QString &picture, int iconSize)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setText(caption);
    b->setAccessibleName(caption);
    b->setIcon(dw::PictureIcon(picture));
    b->setIconSize(QSize(iconSize, iconSize));
    b->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    return b;
}

// The caption a record button starts with; RecordActions adds the hint.
QString buttonCaption(RecordActions::Item item)
{
    return RecordActions::menuItem(item)->iconText();
}

void setFontSize(QLabel *label, int size)
{
    QFont font = label->font();
    font.setPointSize(size);
    label->setFont(font);
}

// QLabel has no click signal: the press is claimed so the release comes to
// the label, and a release inside it runs `released`.
class LabelClick final : public QObject {
public:
    LabelClick(QLabel *label, std::function<void()> released)
        : QObject(label)
        , label_(label)
        , released_(std::move(released))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The label also sees events while the window is torn down; only
        // mouse events may reach the window.
        if (watched != label_)
            return false;
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *release = static_cast<QMouseEvent *>(event);
            if (label_->rect().contains(release->position().toPoint()))
                released_();
            return true;
        }
        return false;
    }

private:
    QLabel *label_;
    std::function<void()> released_;
};

void makeStatusLabel(QLabel *label, const QString &name, const QRect &geometry)
{
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    // The fixed grey is for the light window; a dark or high-contrast
    // palette keeps its own text colour.
    if (dw::followsPaletteColours(label->palette()))
        return;
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(121, 121, 121));
    label->setPalette(pal);
}

const QString kForgivingKey = QStringLiteral("forgiving_search");
const QString kCacheTimeKey = QStringLiteral("last_data_cache_timestamp");

} // namespace

Window1::Window1(QWidget *parent, bool loadNow)
    : QMainWindow(parent)
    , search_(std::make_unique<dw::search::SearchEngine>(App().DB))
{
    if (loadNow)
        search_->prepare();
    setObjectName(QStringLiteral("Window1"));
    setWindowTitle(tr("Dirkwell"));
    // A fixed document window without close, minimise or maximise buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("Window1Background"));
    central->setFixedSize(602, 290);
    setCentralWidget(central);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    SegmentedButtonRole = new SegmentedButton(
        {tr("All"), tr("Fac/Staff"), tr("Students"), tr("Parents"), tr("Alumni"), tr("Courses"), tr("Classes")}, 77,
        central);
    SegmentedButtonRole->setObjectName(QStringLiteral("SegmentedButtonRole"));
    SegmentedButtonRole->setAccessibleName(tr("Record kind"));
    SegmentedButtonRole->setGeometry(20, 19, 545, 25);
    SegmentedButtonRole->setFocusPolicy(Qt::NoFocus);

    SearchComboBox = new QLineEdit(central);
    SearchComboBox->setObjectName(QStringLiteral("SearchComboBox"));
    SearchComboBox->setGeometry(16, 56, 493, 22);
    SearchComboBox->setPlaceholderText(tr("Search"));
    SearchComboBox->setAccessibleName(tr("Search"));
    SearchComboBox->setFrame(true);
    if (!dw::followsPaletteColours(SearchComboBox->palette())) {
        QPalette pal = SearchComboBox->palette();
        pal.setColor(QPalette::Base, Qt::white);
        SearchComboBox->setPalette(pal);
    }

    ClearBevelButton = makeButton(central, QStringLiteral("ClearBevelButton"), QRect(521, 56, 24, 22), QString(),
                                  QStringLiteral("baseline_cancel_black_18dp"), 18);
    RecentsBevelButton1 = makeButton(central, QStringLiteral("RecentsBevelButton1"), QRect(554, 56, 24, 22), QString(),
                                     QStringLiteral("baseline_access_time_black_18dp"), 18);
    RecentsBevelButton1->setEnabled(false);
    // Icon-only buttons: the tooltip and the screen reader say what they do.
    ClearBevelButton->setToolTip(tr("Clear search"));
    ClearBevelButton->setAccessibleName(tr("Clear search"));
    RecentsBevelButton1->setToolTip(tr("Recent records"));
    RecentsBevelButton1->setAccessibleName(tr("Recent records"));

    SelectedPKLabel = new QLabel(tr("Record ID:"), central);
    SelectedPKLabel->setObjectName(QStringLiteral("SelectedPKLabel"));
    // Keys come from the directory: shown as they are, never read as markup.
    SelectedPKLabel->setTextFormat(Qt::PlainText);
    SelectedPKLabel->setGeometry(20, 78, 100, 20);
    CopiedLabel1 = new dw::NoticeLabel(tr("Copied!"), central);
    CopiedLabel1->setObjectName(QStringLiteral("CopiedLabel1"));
    CopiedLabel1->setGeometry(20, 78, 52, 20);
    CopiedLabel1->hide();

    BevelButtonRecord =
        makeButton(central, QStringLiteral("BevelButtonRecord"), QRect(20, 110, 178, 43),
                   buttonCaption(RecordActions::PersonRecord), QStringLiteral("baseline_contact_page_black_36dp"), 36);
    BevelButtonIAM =
        makeButton(central, QStringLiteral("BevelButtonIAM"), QRect(210, 110, 178, 43),
                   buttonCaption(RecordActions::AIMRecord), QStringLiteral("baseline_security_black_36dp"), 36);
    BevelButtonPortal = makeButton(central, QStringLiteral("BevelButtonPortal"), QRect(400, 110, 178, 43),
                                   buttonCaption(RecordActions::Portal),
                                   QStringLiteral("baseline_supervised_user_circle_black_18dp"), 36);
    BevelButtonEmail = makeButton(central, QStringLiteral("BevelButtonEmail"), QRect(20, 165, 178, 43),
                                  buttonCaption(RecordActions::Email), QStringLiteral("baseline_email_black_36dp"), 36);
    BevelButtonImpersonate = makeButton(central, QStringLiteral("BevelButtonImpersonate"), QRect(210, 165, 178, 43),
                                        buttonCaption(RecordActions::Impersonate),
                                        QStringLiteral("baseline_supervised_user_circle_black_18dp"), 36);
    BevelButtonCopy = makeButton(central, QStringLiteral("BevelButtonCopy"), QRect(400, 165, 178, 43), tr("Copy"),
                                 QStringLiteral("baseline_content_copy_black_36dp"), 36);
    for (QToolButton *b : {BevelButtonRecord, BevelButtonIAM, BevelButtonPortal, BevelButtonEmail,
                           BevelButtonImpersonate, BevelButtonCopy})
        b->setEnabled(false);

    GroupBox1 = new QFrame(central);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 257, 602, 41);
    GroupBox1->setFrameShape(QFrame::NoFrame);
    Line1 = new QFrame(GroupBox1);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setGeometry(0, 1, 602, 1);
    Line1->setFrameShape(QFrame::NoFrame);
    Line1->setAutoFillBackground(true);
    {
        QPalette pal = Line1->palette();
        pal.setColor(QPalette::Window, QColor(169, 169, 169));
        Line1->setPalette(pal);
    }
    // Laid-out sample texts; showing the window puts the real figures in.
    RecordCountLabel = new QLabel(tr("Person Records: %1").arg(QStringLiteral("0000")), GroupBox1);
    makeStatusLabel(RecordCountLabel, QStringLiteral("RecordCountLabel"), QRect(20, 8, 136, 16));
    // Wide enough for every digit of a count up to 9,999,999 in this font,
    // whichever digits they are; the strip's right-hand label stays put.
    {
        const QFontMetrics fm(RecordCountLabel->font());
        int widest = 0;
        for (char16_t digit = u'0'; digit <= u'9'; ++digit)
            widest = std::max(widest, fm.horizontalAdvance(tr("Person Records: %1").arg(QString(7, QChar(digit)))));
        RecordCountLabel->resize(std::max(136, widest + 2), 16);
    }
    DataCacheLabel = new QLabel(tr("Last data cached: %1").arg(QStringLiteral("12/29/20 4:35pm")), GroupBox1);
    makeStatusLabel(DataCacheLabel, QStringLiteral("DataCacheLabel"), QRect(299, 8, 283, 16));
    DataCacheLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Created last so that, when shown, it lies over the action buttons.
    auto *list = new ResultsView(central);
    Listbox1 = list;
    resultsView_ = list;
    Listbox1->setObjectName(QStringLiteral("Listbox1"));
    Listbox1->setAccessibleName(tr("Search results"));
    Listbox1->setGeometry(-512, -255, 479, 192);
    Listbox1Model = new ResultsModel(this);
    Listbox1Model->setObjectName(QStringLiteral("Listbox1Model"));
    Listbox1->setModel(Listbox1Model);
    Listbox1->setItemDelegate(
        new ResultsDelegate([this] { return SearchComboBox->text(); }, [this] { return shownForgiving_; }, Listbox1));
    Listbox1->hide();
    // The list moves its current row itself (arrows, Home, End, page keys,
    // type-ahead); the pointer follows it, so every way of
    // choosing reads the row the user sees. A row that becomes current as
    // the list takes the keyboard focus is highlighted too.
    connect(Listbox1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (!current.isValid())
                    return;
                SearchListboxSelectedRow = current.row();
                if (!Listbox1->selectionModel()->isSelected(current))
                    Listbox1->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
            });
    connect(Listbox1Model, &QAbstractItemModel::modelReset, this, [this] { SearchListboxSelectedRow = 0; });
    new dw::ResultCountAnnouncer(this, SearchComboBox, Listbox1);
    dw::announceRefreshEndings();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2);
    Listbox1VisibleTimer = new QTimer(this);
    Listbox1VisibleTimer->setObjectName(QStringLiteral("Listbox1VisibleTimer"));
    Listbox1VisibleTimer->setSingleShot(true);
    Listbox1VisibleTimer->setInterval(1000);
    URLConnection1 = new QNetworkAccessManager(this);
    URLConnection1->setObjectName(QStringLiteral("URLConnection1"));
    URLConnection2 = new QNetworkAccessManager(this);
    URLConnection2->setObjectName(QStringLiteral("URLConnection2"));

    QWidget *order[] = {
        SearchComboBox,    Listbox1,         RecentsBevelButton1, BevelButtonRecord, BevelButtonIAM,
        BevelButtonPortal, ClearBevelButton, BevelButtonEmail,    BevelButtonCopy,   BevelButtonImpersonate};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    for (QToolButton *b : {ClearBevelButton, RecentsBevelButton1, BevelButtonRecord, BevelButtonIAM, BevelButtonPortal,
                           BevelButtonEmail, BevelButtonImpersonate, BevelButtonCopy})
        b->setFocusPolicy(Qt::TabFocus);

    connect(SearchComboBox, &QLineEdit::textChanged, this, [this] { SearchComboBox_TextChange(); });
    connect(SegmentedButtonRole, &SegmentedButton::pressed, this, [this](int i) { SegmentedButtonRole_Pressed(i); });
    connect(ClearBevelButton, &QToolButton::clicked, this, [this] { ClearSearch(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Action(); });
    // The keyboard leaves the list only as it hides, not at the click, so
    // that the second click of a double click still lands on the row.
    connect(Listbox1VisibleTimer, &QTimer::timeout, this, [this] {
        const bool hadKeyboard = focusWidget() == Listbox1;
        hideList();
        if (hadKeyboard && !SelectedPK.isEmpty())
            SearchComboBox->selectAll();
    });
    search_->setLoadFinishedHandler([this] { searchLoadFinished(); });
    search_->setSearchFinishedHandler(
        [this](std::optional<dw::search::SearchResults> results) { backgroundSearchFinished(std::move(results)); });
    SearchComboBox->installEventFilter(this);
    Listbox1->installEventFilter(this);
    Listbox1->viewport()->installEventFilter(this);
    GroupBox1->installEventFilter(this);
    central->installEventFilter(this);

    MainMenuBar::attachTo(this);
    recordActions_ = new RecordActions(*this, {BevelButtonRecord, BevelButtonIAM, BevelButtonPortal, BevelButtonEmail,
                                               BevelButtonImpersonate, BevelButtonCopy});
    setupKeyLabel();
    setupRecents();
    setupUpdateCheck();
    followRefresh();
    followPreferences();
    dw::growForText(this);
    opening();
}

Window1::~Window1() = default;

void Window1::setupKeyLabel()
{
    setFontSize(SelectedPKLabel, 10);
    setFontSize(CopiedLabel1, 10);
    SelectedPKLabel->setText(QString());
    SelectedPKLabel->installEventFilter(new LabelClick(SelectedPKLabel, [this] {
        if (SelectedPKLabel->text().isEmpty())
            return;
        SelectedPKLabel->hide();
        CopiedLabel1->show();
        // The fade brings the key label back when the note is gone.
        Timer1->setSingleShot(false);
        Timer1->start();
        dw::platform().setClipboardText(SelectedPK);
    }));
}

void Window1::followRefresh()
{
    dw::CacheRefresh &refresh = dw::CacheRefresh::instance();
    // The refresh fetches through this window's connection and writes the
    // application's file and preferences.
    refresh.setContext({&App().DB, &App().prefs(), URLConnection1});
    connect(&refresh, &dw::CacheRefresh::viewChanged, this, [this, r = &refresh] {
        const dw::RefreshView &view = r->view();
        // During a refresh the window keeps its count: the panel shows the progress.
        if (!r->running()) {
            // A refresh that never reached the file did not count the people.
            setRecordCountText(view.recordCountText.isEmpty() ? tr("Person Records: %1").arg(GetCachedRecordCount())
                                                              : view.recordCountText);
        }
        setDataCacheText(view.dataCacheText);
        setDataCacheDetail(view.dataCacheDetail);
    });
    connect(&refresh, &dw::CacheRefresh::completed, this, [this, r = &refresh](int people) {
        // A refresh the user did not start leaves the keyboard where it is.
        if (people > 0)
            enableSearch(!r->inBackground());
    });
    followSchedule();
}

void Window1::followSchedule()
{
    autoRefresh_ = new dw::AutoRefresh(dw::CacheRefresh::instance(), App().prefs(), this);
    // A box or a menu waits for an answer: a refresh now would run under it.
    autoRefresh_->setInTheWay([] { return QApplication::activeModalWidget() || QApplication::activePopupWidget(); });
    autoRefresh_->start();
}

void Window1::searchReady()
{
    autoRefresh_->setReady(true);
}

void Window1::showCacheStatus()
{
    const dw::CacheRefresh &refresh = dw::CacheRefresh::instance();
    setDataCacheText(refresh.lastCachedText());
    setDataCacheDetail(refresh.lastCachedDetail());
}

void Window1::followPreferences()
{
    connect(&App().prefs().notifier(), &dw::PrefNotifier::changed, this,
            [this](const QString &key, const QString &value) {
                if (key == kForgivingKey) {
                    forgiving_ = dw::isTrue(value);
                    // An open list shows the rows of the new matching at once.
                    searchAgainIfMatchingChanged();
                } else if (key == kCacheTimeKey) {
                    const dw::CacheRefresh &refresh = dw::CacheRefresh::instance();
                    // A refresh shows its progress there until it ends.
                    if (!refresh.running())
                        showCacheStatus();
                }
            });
}

bool Window1::forgivingSearchOn()
{
    // Read once; the preferences say when it changes. A closed file reads
    // as off without a report of its own: the search's statements report it.
    if (!forgiving_) {
        if (!App().DB.isOpen())
            return false;
        forgiving_ = dw::isTrue(App().GetPref(kForgivingKey));
    }
    return *forgiving_;
}

void Window1::opening()
{
    if (dw::isTrue(App().GetPref(QStringLiteral("update_notifications"))))
        CheckAppUpdate();
    recordActions_->BuildPortalMenu();
    recentItemsPK.clear();
    recentItemsRole.clear();
    Listbox1VisibleTimer->setInterval(250);
}

void Window1::activated()
{
    showCacheStatus();
    // A large cache loads in the background, and its count comes with it
    // rather than from reading every row here.
    countPending_ = !search_->prepare();
    if (!countPending_) {
        showRecordCount();
        searchReady();
    }
    // Load a refreshed cache now, once the window has painted, rather than
    // on the first keystroke.
    if (!countPending_ && !search_->isCurrent())
        QTimer::singleShot(100, this, [this] { search_->warmUp(); });
    searchAgainIfMatchingChanged();
}

void Window1::searchAgainIfMatchingChanged()
{
    // The switch changed while the list was open: the rows shown follow it.
    if (!Listbox1->isVisible() || searchPending_ || !SelectedPK.isEmpty() || SearchComboBox->text().isEmpty())
        return;
    if (forgivingSearchOn() != shownForgiving_)
        SearchChanged();
}

void Window1::enableSearch(bool focus)
{
    SearchComboBox->setEnabled(true);
    if (focus)
        SearchComboBox->setFocus();
}

void Window1::deselectSearch()
{
    SearchComboBox->deselect();
}

void Window1::focusSearch()
{
    SearchComboBox->setFocus(Qt::ShortcutFocusReason);
    Listbox1->hide();
    // The field may have had the keyboard already, when focusing it selects nothing.
    SearchComboBox->selectAll();
}

void Window1::hideList()
{
    // A list that hides with the keyboard would hand it on to the next tab
    // stop, and the next letters would go nowhere.
    if (focusWidget() == Listbox1)
        SearchComboBox->setFocus();
    Listbox1->hide();
}

void Window1::focusFieldAfterChoosing()
{
    SearchComboBox->setFocus();
    SearchComboBox->selectAll();
}

void Window1::dismissList()
{
    SearchComboBox->setFocus();
    Listbox1->hide();
}

QString Window1::recordCountText() const
{
    return RecordCountLabel->text();
}

void Window1::setRecordCountText(const QString &text)
{
    RecordCountLabel->setText(text);
}

void Window1::setDataCacheText(const QString &text)
{
    dw::showStatusText(DataCacheLabel, text, RecordCountLabel);
}

void Window1::setDataCacheDetail(const QString &detail)
{
    dw::showStatusDetail(DataCacheLabel, detail);
}

void Window1::showRecordCount()
{
    const int n = GetCachedRecordCount();
    if (n > 0) {
        SearchComboBox->setEnabled(true);
        RecordCountLabel->setText(tr("Person Records: %1").arg(n));
    }
}

bool Window1::event(QEvent *e)
{
    // Showing fills the status strip too: a window manager that does not
    // activate new windows (or none at all) would leave the sample texts.
    if (e->type() == QEvent::WindowActivate || (e->type() == QEvent::Show && !e->spontaneous()))
        activated();
    return QMainWindow::event(e);
}

void Window1::closeEvent(QCloseEvent *e)
{
    // Closing this window ends the program, but the other windows close
    // first with their own checks: one that refuses keeps both open, so
    // the program never runs on without a window.
    if (!dw::closeOtherWindows(this)) {
        e->ignore();
        return;
    }
    e->accept();
    MainMenuBar::endProgram();
}

void Window1::SearchChanged()
{
    SelectedPK.clear();
    SelectedPKLabel->setText(QString());
    pushSelection();
    recordActions_->updateActions();
    // Nothing is said about an empty result until this text's rows are in.
    resultsView_->setEmptyNote(QString());
    Listbox1->move(dw::forText(QPoint(20, 78)));
    Listbox1->show();
    Listbox1->raise();
    pendingText_ = SearchComboBox->text();
    pendingSegment_ = SegmentedButtonRole->selectedIndex();
    pendingForgiving_ = forgivingSearchOn();
    searchPending_ = true;
    if (search_->prepare()) {
        runPendingSearch();
    } else {
        // Rows of an earlier text must not be chosen while this one waits.
        search_->cancelSearch();
        Listbox1Model->clear();
    }
}

void Window1::runPendingSearch()
{
    const auto matching = pendingForgiving_ ? dw::search::Matching::Forgiving : dw::search::Matching::Exact;
    // A large directory is scanned on a worker: the rows shown stay until
    // the new ones replace them, and the field keeps taking keys meanwhile.
    if (search_->searchInBackground(pendingText_, pendingSegment_, matching))
        return;
    showSearchResults(search_->search(pendingText_, pendingSegment_, matching));
}

void Window1::showSearchResults(dw::search::SearchResults results)
{
    searchPending_ = false;
    shownForgiving_ = pendingForgiving_;
    resultsView_->setEmptyNote(results.size() == 0 ? tr("No matches") : QString());
    Listbox1Model->setResults(std::move(results));
    Listbox1->scrollToTop();
    replayQueuedKeys();
    Q_EMIT searchFinished();
}

void Window1::backgroundSearchFinished(std::optional<dw::search::SearchResults> results)
{
    if (!searchPending_)
        return;
    if (results) {
        showSearchResults(std::move(*results));
        return;
    }
    // The cache changed under the search: ask again once it is loaded.
    if (search_->prepare())
        runPendingSearch();
    else
        Listbox1Model->clear();
}

void Window1::searchLoadFinished()
{
    if (!searchPending_ && !countPending_)
        return;
    if (!search_->prepare())
        return; // a newer generation is loading
    if (countPending_) {
        countPending_ = false;
        showRecordCount();
        searchReady();
    }
    if (searchPending_)
        runPendingSearch();
}

int Window1::GetCachedRecordCount()
{
    return search_->cachedRecordCount();
}

bool Window1::SelectedRoleIsPerson() const
{
    return dw::search::isPersonRole(SelectedRole);
}

void Window1::SetSearchTextByCode(const QString &text)
{
    // An unchanged text emits no change, and a flag left set would swallow
    // the user's next keystroke.
    if (SearchComboBox->text() == text)
        return;
    SearchComboBoxTextChangedByCode = true;
    SearchComboBox->setText(text);
}

void Window1::SearchComboBox_TextChange()
{
    const bool empty = SearchComboBox->text().isEmpty();
    if (!empty && !SearchComboBoxTextChangedByCode)
        SearchChanged();
    else if (empty)
        ClearSearch();
    SearchComboBoxTextChangedByCode = false;
}

bool Window1::SearchComboBox_KeyDown(int key)
{
    switch (key) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Down:
    case Qt::Key_Tab:
        // With no list to enter, Tab moves on along the window's tab order
        // and the others stay in the field: a hidden list would take the
        // keyboard out of sight.
        if (!Listbox1->isVisible())
            return key != Qt::Key_Tab;
        enterList();
        return true;
    default: return false;
    }
}

void Window1::enterList()
{
    Listbox1->setFocus();
    if (Listbox1Model->size() > 0)
        Listbox1->setCurrentIndex(Listbox1Model->index(0));
    SearchListboxSelectedRow = 0;
}

bool Window1::isQueuedShortcut(const QKeyEvent &key)
{
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && key.key() >= Qt::Key_1 &&
           key.key() <= Qt::Key_5;
}

bool Window1::isTyping(const QKeyEvent &key)
{
    return !key.text().isEmpty() || key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete;
}

bool Window1::typingWaits() const
{
    // Behind a choice, and behind typing that waits for one, so that the
    // letters keep their order.
    return std::any_of(keyQueue_.begin(), keyQueue_.end(), [](const QueuedKey &k) {
        switch (k.key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Backspace:
        case Qt::Key_Delete: return true;
        case Qt::Key_Tab:
        case Qt::Key_Escape: return false;
        default: return !k.control && !k.text.isEmpty();
        }
    });
}

bool Window1::queueKey(const QKeyEvent &key)
{
    // Behind a queued key every later one waits too, so they keep their order.
    if (replaying_ || (!searchPending_ && keyQueue_.empty()))
        return false;
    const bool control = isQueuedShortcut(key);
    const bool plain = !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    switch (key.key()) {
    case Qt::Key_Down:
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!plain)
            return false;
        break;
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Meant for the list that a queued Down or Tab enters; on their own
        // they move the field's cursor.
        if (!plain || keyQueue_.empty())
            return false;
        break;
    case Qt::Key_Escape:
        // Behind waiting keys it waits too: it hides the list they act in.
        if (keyQueue_.empty())
            return false;
        break;
    default:
        if (!control && !(plain && isTyping(key) && typingWaits()))
            return false;
    }
    keyQueue_.push_back({key.key(), key.modifiers(), control, key.text()});
    return true;
}

void Window1::replayQueuedKeys()
{
    // One at a time: an action may show a message box meanwhile, and should
    // a key start a search, the rest waits for its rows in turn.
    while (!keyQueue_.empty() && !searchPending_) {
        const QueuedKey k = keyQueue_.front();
        keyQueue_.pop_front();
        actOnKey(k);
    }
}

void Window1::actOnKey(const QueuedKey &k)
{
    if (k.control) {
        runShortcut(k.key - Qt::Key_0);
        return;
    }
    // The key goes where the keyboard is now, which earlier keys may have
    // moved: the window's focus widget, whether or not the window is active.
    QWidget *target = focusWidget();
    if (target != SearchComboBox && target != Listbox1)
        return;
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
    QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
    replaying_ = true;
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
    replaying_ = false;
}

void Window1::runShortcut(int digit)
{
    // The menu's enabling rule applies as to a shortcut pressed now.
    if (digit >= 1 && digit <= RecordActions::kItemCount)
        recordActions_->runShortcut(RecordActions::Item(digit - 1));
}

void Window1::SegmentedButtonRole_Pressed(int)
{
    if (!SelectedPK.isEmpty()) {
        SearchComboBox->setText(QString());
        SearchComboBox->setFocus();
    } else if (search_->hasCachedRecords()) {
        SearchChanged();
    }
}

void Window1::ClearSearch()
{
    searchPending_ = false;
    keyQueue_.clear();
    search_->cancelSearch();
    SearchComboBox->setText(QString());
    SearchComboBox->setFocus();
    SelectedPK.clear();
    SelectedPKLabel->setText(QString());
    pushSelection();
    Listbox1->hide();
    resultsView_->setEmptyNote(QString());
    recordActions_->showRecordKind(RecordActions::RecordKind::Person, false);
    // Every action button, impersonate included: nothing is selected.
    for (QToolButton *b : {BevelButtonRecord, BevelButtonCopy, BevelButtonPortal, BevelButtonIAM, BevelButtonEmail,
                           BevelButtonImpersonate})
        b->setEnabled(false);
    recordActions_->updateActions();
}

void Window1::ShowSelectedPK()
{
    SelectedPKLabel->setText(tr("Record ID: %1").arg(SelectedPK));
    // Keys are longer than the laid-out width allows in some fonts; the
    // row is free to the right, so the label grows rather than cut the key.
    SelectedPKLabel->resize(std::max(100, SelectedPKLabel->sizeHint().width()), SelectedPKLabel->height());
}

void Window1::pushSelection()
{
    recordActions_->setSelection({SelectedRole, SelectedPK, hasRecents()});
}

void Window1::EnableActions()
{
    pushSelection();
    recordActions_->updateActions();
    using Kind = RecordActions::RecordKind;
    const bool selected = !SelectedPK.isEmpty();
    const bool person = selected && SelectedRoleIsPerson();
    Kind kind = Kind::Person;
    if (selected && SelectedRole.compare(QLatin1String("course"), Qt::CaseInsensitive) == 0) {
        kind = Kind::Course;
    } else if (selected && SelectedRole.compare(QLatin1String("class"), Qt::CaseInsensitive) == 0) {
        kind = Kind::Class;
    } else if (!person) {
        dw::platform().showMessage(tr("No Match"));
        return;
    }
    BevelButtonRecord->setEnabled(true);
    recordActions_->showRecordKind(kind, true);
    BevelButtonCopy->setEnabled(true);
    for (QToolButton *b : {BevelButtonPortal, BevelButtonIAM, BevelButtonImpersonate})
        b->setEnabled(person);
    // A course or class leaves the e-mail button as it was.
    if (person)
        BevelButtonEmail->setEnabled(true);
}

bool Window1::HasAllRequiredPrefs()
{
    return dw::hasAllRequiredPrefs(dw::readRefreshSettings(App().prefs(), App().GetAPIToken()));
}

void Window1::Listbox1_CellClick(int row)
{
    // Rows of an older text are never chosen while the newest one is searched.
    if (row < 0 || row >= Listbox1Model->size() || searchPending_)
        return;
    Listbox1->setCurrentIndex(Listbox1Model->index(row));
    SetSearchTextByCode(Listbox1Model->text(row, 0));
    SelectedPK = Listbox1Model->text(row, 3);
    ShowSelectedPK();
    SelectedRole = Listbox1Model->text(row, 2);
    AddSelectedToRecentsMenu();
    EnableActions();
    SearchListboxSelectedRow = row;
}

bool Window1::chooseFromOutside(const QString &text, const QString &role, const QString &key)
{
    SearchComboBox->setFocus();
    SearchComboBox->setText(text);
    if (role.isEmpty())
        return true;
    // The rows of every role, found here and now, whatever the role button
    // shows and however long a background search of the list takes.
    const dw::search::SearchResults rows = search_->search(
        text, dw::search::All, forgivingSearchOn() ? dw::search::Matching::Forgiving : dw::search::Matching::Exact);
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.text(row, 2) != role || rows.text(row, 3) != key)
            continue;
        SetSearchTextByCode(rows.text(row, 0));
        SelectedPK = key;
        ShowSelectedPK();
        SelectedRole = role;
        hideList();
        AddSelectedToRecentsMenu();
        EnableActions();
        focusFieldAfterChoosing();
        return true;
    }
    return false;
}

bool Window1::Listbox1_KeyDown(int key)
{
    // Arrow keys are left to the list; the pointer follows its current row.
    switch (key) {
    case Qt::Key_Enter:
    case Qt::Key_Return: chooseListRowByKeyboard(); return true;
    default: return false;
    }
}

void Window1::chooseListRowByKeyboard()
{
    // Only a highlighted row can be chosen: text, key and role all come
    // from it, never from a row the user does not see.
    const QModelIndex current = Listbox1->currentIndex();
    if (!current.isValid() || current.row() >= Listbox1Model->size() || searchPending_)
        return;
    const int r = current.row();
    SearchListboxSelectedRow = r;
    SelectedPK = Listbox1Model->text(r, 3);
    ShowSelectedPK();
    SelectedRole = Listbox1Model->text(r, 2);
    hideList();
    EnableActions();
    SetSearchTextByCode(Listbox1Model->text(r, 0));
    AddSelectedToRecentsMenu();
    focusFieldAfterChoosing();
}

void Window1::Timer1_Action()
{
    // The fade counts transparency up from the label's text colour.
    QPalette pal = CopiedLabel1->palette();
    const int transparency = 255 - pal.color(QPalette::WindowText).alpha();
    // Black on the light window, the palette's text colour on the others.
    QColor ink = dw::followsPaletteColours(QApplication::palette())
                     ? QApplication::palette().color(QPalette::WindowText)
                     : QColor(0, 0, 0);
    if (transparency < 254) {
        ink.setAlpha(255 - (transparency + 1));
        pal.setColor(QPalette::WindowText, ink);
        CopiedLabel1->setPalette(pal);
        return;
    }
    Timer1->stop();
    ink.setAlpha(255);
    pal.setColor(QPalette::WindowText, ink);
    CopiedLabel1->setPalette(pal);
    CopiedLabel1->hide();
    SelectedPKLabel->show();
}

bool Window1::eventFilter(QObject *watched, QEvent *e)
{
    const QEvent::Type type = e->type();
    // The automatic refresh waits for a pause in the typing and clicking.
    if (autoRefresh_ && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress))
        autoRefresh_->noteActivity();
    if ((watched == SearchComboBox || watched == Listbox1) && type == QEvent::ShortcutOverride) {
        // A shortcut behind queued keys waits its turn: taking the override
        // turns it into a key press, which joins the queue.
        if (isQueuedShortcut(*static_cast<QKeyEvent *>(e)) && (searchPending_ || !keyQueue_.empty())) {
            e->accept();
            return true;
        }
        return false;
    }
    if ((watched == SearchComboBox || watched == Listbox1) && type == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(e);
        if (queueKey(*key))
            return true;
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            dismissList();
            return true;
        }
        return watched == SearchComboBox ? SearchComboBox_KeyDown(key->key()) : Listbox1_KeyDown(key->key());
    }
    if (watched == Listbox1->viewport() && searchPending_ &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick)) {
        // Rows of an older text: a click neither chooses nor highlights one,
        // nor hides the list.
        return true;
    }
    if (watched == Listbox1->viewport() && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)) {
        // A double click arrives as press, release, double click: its second
        // click chooses the row again before the record opens.
        Listbox1VisibleTimer->start();
        const QModelIndex index = Listbox1->indexAt(static_cast<QMouseEvent *>(e)->position().toPoint());
        if (index.isValid()) {
            Listbox1_CellClick(index.row());
            if (type == QEvent::MouseButtonDblClick)
                recordActions_->ActionPersonRecord();
        }
        return false;
    }
    if (watched == GroupBox1 && type == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent *>(e)->position().toPoint();
        dragBounds = geometry();
        mouse_x = at.x();
        mouse_y = at.y();
        return true;
    }
    if (watched == GroupBox1 && type == QEvent::MouseMove) {
        const auto *me = static_cast<QMouseEvent *>(e);
        if (me->buttons() == Qt::NoButton)
            return false;
        const QPoint at = me->position().toPoint();
        dragBounds.translate(at.x() - mouse_x, at.y() - mouse_y);
        setGeometry(dragBounds);
        return true;
    }
    if (watched == centralWidget() && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)) {
        // Only the bare background: clicks that children pass up are not ours.
        const QPoint at = static_cast<QMouseEvent *>(e)->position().toPoint();
        if (centralWidget()->childAt(at) == nullptr) {
            if (type == QEvent::MouseButtonRelease)
                hideList();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}
