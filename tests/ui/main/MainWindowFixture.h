#pragma once

#include "BuildConfig.h"
#include "app/App.h"
#include "search/SearchEngine.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "store/Schema.h"
#include "support/Window1Probe.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fixture {

using Opt = std::optional<QString>;

inline QString value(const Opt &o)
{
    return o ? (o->isNull() ? QString::fromLatin1("") : *o) : QString();
}


// Starts the application on a new data root whose file already says the
// first run is done and asks for no update check, so the main window opens
// without touching the network.
inline void openApp(const QString &root)
{
    App().setDataRoot(root);
    QDir().mkpath(App().dataFolder());
    App().DB.setFile(App().databasePath());
    App().DB.setKey(QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)));
    if (!App().DB.createFile())
        qFatal("cannot create the test database");
    App().DB.execute(dw::schemaScript());
    for (const auto &[key, val] : dw::PrefStore::defaults(true))
        App().SetPref(key, val);
    App().SetPref(QStringLiteral("update_notifications"), QStringLiteral("False"));
    App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
    App().SetPref(QStringLiteral("setup_done"), QStringLiteral("True"));
    App().Open();
}

inline void emptyCache()
{
    App().DB.execute(QStringLiteral("DELETE FROM people; DELETE FROM courses; DELETE FROM classes;"));
    dw::bumpCacheGeneration();
}

inline void addPerson(const QString &pk, const Opt &first, const Opt &last, const Opt &pref, const Opt &email,
                      const Opt &grade, const QString &role)
{
    const QString f = value(first), l = value(last), p = value(pref), e = value(email);
    QString display = p.isEmpty() ? f + u' ' + l : f + QStringLiteral(" \"") + p + QStringLiteral("\" ") + l;
    if (e.size() >= 2)
        display += QStringLiteral(" (") + e + u')';
    display += QStringLiteral(" (") + (grade ? *grade : QStringLiteral("Faculty")) + u')';
    App().DB.execute(QStringLiteral("INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, "
                                    "email_1, current_grade, role, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     {pk, value(first), value(last), value(pref), pk, value(email), value(grade), role, display});
}

inline void addCourse(const QString &key, const QString &code, const QString &name)
{
    App().DB.execute(QStringLiteral("INSERT INTO courses (internal_course_id, course_id, course_name, subject, "
                                    "display_string) VALUES (?, ?, ?, 'Math', ?)"),
                     {key, code, name, name});
}

inline void addClass(const QString &key, const QString &description)
{
    App().DB.execute(QStringLiteral("INSERT INTO classes (class_pk, class_id, school_level, course, description, "
                                    "display_string) VALUES (?, 'C1', 'Upper', 'Algebra', ?, ?)"),
                     {key, description, description});
}

// A new main window in place of the application's, shown.
inline Window1 &freshWindow()
{
    if (App().hasMainWindow())
        delete &App().mainWindow();
    Window1 &w = App().mainWindow();
    w.show();
    return w;
}

// Holds the search worker in a hook (setWorkerLoadHook,
// setWorkerSearchHook) until opened, so a test can type while a load or a
// search runs without depending on how long either takes.
class Gate {
public:
    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    std::function<void()> hook() const
    {
        return [s = state_] {
            std::unique_lock lock(s->mutex);
            ++s->arrived;
            s->changed.notify_all();
            s->changed.wait(lock, [&s] { return s->open; });
        };
    }
    void open()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }
    // How many times the worker has reached the hook.
    int arrived() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->arrived;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int arrived = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Lets the newest search show its rows, with any keys typed meanwhile
// acted on; the timeout is a ceiling, not a figure.
inline void waitForSearch(const Window1 &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.isSearchPending(), 60000);
}

// Types into the search field and waits for the rows.
inline void typeSearch(Window1 &w, const QString &text)
{
    probe(w).SearchComboBox->setFocus();
    QTest::keyClicks(probe(w).SearchComboBox, text);
    waitForSearch(w);
}

// Lets a background load land, whether or not a search waits for it.
inline void waitForLoad(const Window1 &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.searchEngine().isLoading(), 60000);
}

inline QStringList shownTexts(const Window1 &w)
{
    QStringList texts;
    for (int i = 0; i < probe(w).Listbox1Model->size(); ++i)
        texts << probe(w).Listbox1Model->text(i, 0);
    return texts;
}

} // namespace fixture
