#pragma once

#include <QHash>
#include <QMainWindow>
#include <QRect>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QAbstractItemView;
class QFrame;
class QTimer;
class QKeyEvent;
class QToolButton;
class QMenu;
class QNetworkAccessManager;
class SegmentedButton;
class ResultsModel;
class ResultsView;

namespace dw {
class AutoRefresh;
class UpdateChecker;
} // namespace dw
namespace dw::search {
class SearchEngine;
class SearchResults;
} // namespace dw::search

class RecordActions;

// The main window: role filter, search field, result list, six actions for
// the selected record and the status strip. Its methods live in this folder:
// Window1.cpp (window, search, selection), Window1Recents.cpp and
// Window1Update.cpp; what the action buttons and the Action menu do is
// RecordActions (src/actions/).
class Window1 : public QMainWindow {
    Q_OBJECT
public:
    // With `loadNow` the search copy starts loading before the controls are
    // built, so that building and showing the window overlap the load.
    explicit Window1(QWidget *parent = nullptr, bool loadNow = false);
    ~Window1() override;

    // --- The record actions, told the chosen record by pushSelection()
    // Whether anything was chosen during this run.
    bool hasRecents() const { return !recentItemsText.isEmpty(); }
    RecordActions &recordActions() { return *recordActions_; }

    // --- Search (search engine and window)
    void SearchChanged();
    int GetCachedRecordCount();
    bool SelectedRoleIsPerson() const;
    void ClearSearch();
    void EnableActions();
    // "Record ID: " and the selected key.
    void ShowSelectedPK();
    bool HasAllRequiredPrefs();

    // Event handlers of the search controls. The key handlers answer
    // whether they consumed the key.
    void SearchComboBox_TextChange();
    bool SearchComboBox_KeyDown(int key);
    void SegmentedButtonRole_Pressed(int index);
    void Listbox1_CellClick(int row);
    bool Listbox1_KeyDown(int key);
    void Timer1_Action();
    // Writes the search field without starting a search.
    void SetSearchTextByCode(const QString &text);
    // From outside the window (dirkwell --search, --show): `text` typed into
    // the search field and, with a role and key, that record's row of it
    // chosen as if picked from the list. False when no row has them.
    bool chooseFromOutside(const QString &text, const QString &role, const QString &key);
    // Whether the newest text still waits for its rows (a load or a worker
    // search): the rows shown, if any, are an older text's and none can be
    // chosen. searchFinished() follows once the newest rows are in the list
    // and the keys typed meanwhile have acted.
    bool isSearchPending() const { return searchPending_; }
    const dw::search::SearchEngine &searchEngine() const { return *search_; }
    // Tests hold the engine's worker through its hooks.
    dw::search::SearchEngine &searchEngine() { return *search_; }

    // --- The search field and the status strip, for the refresh and the
    // first-run windows
    // Makes the field usable once there are records; with `focus` it takes the keyboard.
    void enableSearch(bool focus);
    // The field shows its text without a selection, as after start-up.
    void deselectSearch();
    // Ctrl+L: the list goes away and the keyboard goes to the field, its
    // whole text selected so that typing starts a new search.
    void focusSearch();
    QString recordCountText() const;
    void setRecordCountText(const QString &text);
    void setDataCacheText(const QString &text);
    // The "Last data cached" line's tooltip and accessible description: why
    // the last automatic refresh ended as it did, and when.
    void setDataCacheDetail(const QString &detail);
    // The schedule of the automatic refresh, which follows this window.
    dw::AutoRefresh &autoRefresh() { return *autoRefresh_; }
    // The cache refresh's connection (URLConnection1).
    QNetworkAccessManager *refreshConnection() const { return URLConnection1; }

    // --- Recents
    void AddSelectedToRecentsMenu();
    void ChooseRecent(const QString &text);

    // --- Update check
    void CheckAppUpdate();

Q_SIGNALS:
    void searchFinished();

private:
    // Tests read and set the state and controls below through this one
    // accessor (tests/support/Window1Probe.h).
    friend struct Window1Probe;

    // --- Selected record and window state
    QString SelectedPK;
    QString SelectedRole = QStringLiteral("facstaff");
    QStringList recentItemsText;
    QHash<QString, QString> recentItemsPK;
    QHash<QString, QString> recentItemsRole;
    int SearchListboxSelectedRow = 0;
    bool SearchComboBoxTextChangedByCode = false;
    QRect dragBounds;
    int mouse_x = 0;
    int mouse_y = 0;

    // --- Controls (each has its name as object name)
    SegmentedButton *SegmentedButtonRole = nullptr;
    QLineEdit *SearchComboBox = nullptr;
    QToolButton *ClearBevelButton = nullptr;
    QToolButton *RecentsBevelButton1 = nullptr;
    QLabel *SelectedPKLabel = nullptr;
    QLabel *CopiedLabel1 = nullptr;
    QAbstractItemView *Listbox1 = nullptr;
    ResultsView *resultsView_ = nullptr; // Listbox1 itself
    ResultsModel *Listbox1Model = nullptr;
    QToolButton *BevelButtonRecord = nullptr;
    QToolButton *BevelButtonIAM = nullptr;
    QToolButton *BevelButtonPortal = nullptr;
    QToolButton *BevelButtonEmail = nullptr;
    QToolButton *BevelButtonImpersonate = nullptr;
    QToolButton *BevelButtonCopy = nullptr;
    QFrame *GroupBox1 = nullptr;
    QFrame *Line1 = nullptr;
    QLabel *RecordCountLabel = nullptr;
    QLabel *DataCacheLabel = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Listbox1VisibleTimer = nullptr;
    QNetworkAccessManager *URLConnection1 = nullptr;
    QNetworkAccessManager *URLConnection2 = nullptr;

    // Each group wires its own controls; called once from the constructor.
    void setupKeyLabel();
    void setupRecents();
    void setupUpdateCheck();
    // Hands the refresh its connection and follows it: the status strip, and
    // the search field once it has cached people.
    void followRefresh();
    // The automatic refresh starts once the first search load has finished,
    // and never while the user is busy here.
    void followSchedule();
    void searchReady();
    // The strip's cache line as the refresh has it now.
    void showCacheStatus();
    // Hands the chosen record to the record actions; after every change of
    // SelectedPK, SelectedRole or the recents.
    void pushSelection();
    // The forgiving-search switch and the cache time follow the preferences.
    void followPreferences();
    bool forgivingSearchOn();
    void opening();

    // Search window internals.
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void activated();
    void chooseListRowByKeyboard();
    // Hides the list; the keyboard it had goes to the search field rather
    // than on along the tab order.
    void hideList();
    // After a row is chosen: the field has the keyboard with its whole text
    // selected, so the next letters start a new search.
    void focusFieldAfterChoosing();
    // Escape in the field or the list: the list goes, nothing else changes.
    void dismissList();
    // Focus the list on its first row, as Return, Down or Tab in the field do.
    void enterList();
    // Keys that act on rows (Down, Tab, Return, Enter, Ctrl+1 to Ctrl+5, and
    // behind one of them the list's other moves), held while the rows are
    // stale and replayed in order once the newest rows are shown, as if
    // they had been there when the keys were pressed. Behind a Return or
    // Enter, typing waits too: it belongs to the search after that choice.
    static bool isQueuedShortcut(const QKeyEvent &key);
    bool queueKey(const QKeyEvent &key);
    // Letters, Backspace and Delete: keys that change the search text.
    static bool isTyping(const QKeyEvent &key);
    // Whether typed keys queue: behind a queued Return or Enter, or behind
    // typing queued for that reason.
    bool typingWaits() const;
    void replayQueuedKeys();
    struct QueuedKey {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool control;
        QString text;
    };
    void actOnKey(const QueuedKey &key);
    void runShortcut(int digit);
    void showRecordCount();
    void runPendingSearch();
    void showSearchResults(dw::search::SearchResults results);
    void backgroundSearchFinished(std::optional<dw::search::SearchResults> results);
    void searchLoadFinished();
    void searchAgainIfMatchingChanged();

    RecordActions *recordActions_ = nullptr;
    dw::UpdateChecker *updateChecker_ = nullptr;
    dw::AutoRefresh *autoRefresh_ = nullptr;
    std::unique_ptr<dw::search::SearchEngine> search_;
    // The newest search waiting for a background load; older ones are dropped.
    QString pendingText_;
    int pendingSegment_ = 0;
    // forgiving_search: as it is now (read on first use), as it was when
    // the text was typed, and for the rows shown.
    std::optional<bool> forgiving_;
    bool pendingForgiving_ = false;
    bool shownForgiving_ = false;
    bool searchPending_ = false;
    std::deque<QueuedKey> keyQueue_;
    bool replaying_ = false;
    bool countPending_ = false;
};
