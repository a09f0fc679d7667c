// The job base: one result whatever the order of start, kill and the work's own end, and the
// job's own deletion after that result.
#include "kelvane/control/job_test.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include "kelvane/control/job.h"

namespace {

// Work that ends when told (`end`), or at once on start when `quick`; a kill stops it at
// once unless `slowKill`, when it ends only on the next `end`.
class StepJob : public Job {
public:
    bool quick = false;
    bool slowKill = false;
    int starts = 0;
    int kills = 0;

    void end(const QString& error = {})
    {
        setErrorText(error);
        emitResult();
    }
    void report(int percent) { setPercent(percent); }

protected:
    void doStart() override
    {
        ++starts;
        if (quick)
            end();
    }
    void doKill() override
    {
        ++kills;
        if (!slowKill)
            end(QStringLiteral("stopped"));
    }
};

}  // namespace

void JobTest::oneResultHoweverTheJobEnds_data()
{
    QTest::addColumn<QString>("steps");  // in order: start, kill, end, fail
    QTest::addColumn<bool>("quick");
    QTest::addColumn<bool>("slowKill");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("kills");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("error");
    QTest::newRow("ends by itself") << "start end end" << false << false << 1 << 0 << false << "";
    QTest::newRow("ends inside start") << "start start" << true << false << 1 << 0 << false << "";
    QTest::newRow("fails") << "start fail end" << false << false << 1 << 0 << false << "no room";
    QTest::newRow("killed before start: never starts") << "kill start" << false << false << 0 << 0 << true << "";
    QTest::newRow("killed while working") << "start kill end kill" << false << false << 1 << 1 << true << "stopped";
    QTest::newRow("killed, stops later") << "start kill kill end" << false << true << 1 << 1 << true << "";
    QTest::newRow("killed after it ended: nothing") << "start end kill" << false << false << 1 << 0 << false << "";
}

void JobTest::oneResultHoweverTheJobEnds()
{
    QFETCH(QString, steps);
    QFETCH(bool, quick);
    QFETCH(bool, slowKill);
    StepJob job;
    job.setAutoDelete(false);
    job.quick = quick;
    job.slowKill = slowKill;
    QSignalSpy results(&job, &Job::result);
    for (const QString& step : steps.split(u' ')) {
        if (step == u"start")
            job.start();
        else if (step == u"kill")
            job.kill();
        else if (step == u"end")
            job.end();
        else if (step == u"fail")
            job.end(QStringLiteral("no room"));
    }
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).value<Job*>(), &job);
    QVERIFY(job.isFinished());
    QTEST(job.starts, "starts");
    QTEST(job.kills, "kills");
    QTEST(job.wasKilled(), "killed");
    QTEST(job.errorText(), "error");
}

void JobTest::aJobDeletesItselfAfterItsResultUnlessToldNot()
{
    QPointer<StepJob> job = new StepJob;
    bool wholeInResult = false;
    connect(job, &Job::result, this, [&](Job* j) { wholeInResult = j->isFinished() && !j->errorText().isEmpty(); });
    job->start();
    job->end(QStringLiteral("failed"));
    QVERIFY(wholeInResult);
    QVERIFY(job);  // deleted from the event loop, not under the receiver's feet
    QTRY_VERIFY(!job);

    StepJob kept;
    kept.setAutoDelete(false);
    kept.start();
    kept.end();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(kept.isFinished());
}

void JobTest::progressIsReportedWhenItsFigureChanges()
{
    StepJob job;
    job.setAutoDelete(false);
    QSignalSpy progress(&job, &Job::percentChanged);
    QCOMPARE(job.percent(), -1);
    job.start();
    for (int p : {0, 10, 10, 55, 100, 100})
        job.report(p);
    job.end();
    job.report(7);  // nothing after the result
    QCOMPARE(progress.count(), 4);
    QCOMPARE(progress.at(3).at(0).toInt(), 100);
    QCOMPARE(job.percent(), 100);
}
