/*
 * Makes QtKeychain's asynchronous jobs synchronous for the Keyring interface. runJob starts a job
 * and runs a local event loop until the job's finished signal or a timer quits it. read and write
 * build a job for the service, run it, turn its error into a Reading or a problem text and delete
 * it. A job that ran out of time is not deleted here: it has been set to delete itself when it
 * ends.
 */
#include "base/SystemKeyring.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace dw {

namespace {

// Runs a prepared job; true when it finished within the time, false when it
// was left running (it then deletes itself whenever it ends).
bool runJob(QKeychain::Job *job, int timeoutMs)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    // The flag is checked right after start(), so a job that finishes within start() skips the
    // loop instead of waiting for the timer.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        // Cut off from the loop, which is about to go out of scope, and made to delete itself
        // since no caller will.
        job->disconnect(&loop);
        job->setAutoDelete(true);
    }
    return finished;
}

QString describe(const QKeychain::Job &job)
{
    const QString detail = job.errorString();
    return detail.isEmpty() ? QStringLiteral("keyring error %1").arg(int(job.error())) : detail;
}

} // namespace

SystemKeyring::SystemKeyring(QString service, int timeoutMs)
    : service_(std::move(service))
    , timeoutMs_(timeoutMs)
{
}

Keyring::Reading SystemKeyring::read(const QString &name)
{
    Reading r;
    auto *job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(name);
    if (!runJob(job, timeoutMs_)) {
        // A 30000 ms timeout shows as "30 s".
        r.problem = QStringLiteral("the keyring did not answer within %1 s").arg(timeoutMs_ / 1000.0);
        return r;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        r.status = Status::Found;
        r.secret = job->binaryData();
        break;
    case QKeychain::EntryNotFound: r.status = Status::NotFound; break;
    default: r.problem = describe(*job); break;
    }
    delete job;
    return r;
}

bool SystemKeyring::write(const QString &name, const QByteArray &secret, QString *problem)
{
    auto *job = new QKeychain::WritePasswordJob(service_);
    job->setKey(name);
    job->setBinaryData(secret);
    if (!runJob(job, timeoutMs_)) {
        if (problem)
            *problem = QStringLiteral("the keyring did not answer within %1 s").arg(timeoutMs_ / 1000.0);
        return false;
    }
    const bool ok = job->error() == QKeychain::NoError;
    if (!ok && problem)
        *problem = describe(*job);
    delete job;
    return ok;
}

} // namespace dw
