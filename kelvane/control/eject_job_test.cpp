// The eject job against the fake card list: one eject asked, its own answer taken (another
// card's is not), one result.
#include "kelvane/control/eject_job_test.h"

#include <QSignalSpy>
#include <QtTest>

#include "kelvane/control/eject_job.h"
#include "kelvane/platform/testing/fake_removable_volumes.h"

Q_DECLARE_METATYPE(EjectJob::Outcome)

void EjectJobTest::ejectsOnceAndSaysHow_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("otherCardFirst");  // another card's eject ends while this one runs
    QTest::addColumn<bool>("listGoes");        // the card list is destroyed before it answers
    QTest::addColumn<EjectJob::Outcome>("outcome");
    QTest::addColumn<QString>("reason");
    using enum EjectJob::Outcome;
    QTest::newRow("ejected") << "" << false << false << Ejected << "";
    QTest::newRow("busy") << "target is busy" << false << false << Failed << "target is busy";
    QTest::newRow("another card's answer is not ours") << "" << true << false << Ejected << "";
    QTest::newRow("the card list goes first") << "" << false << true << Failed << "the card list is gone";
}

void EjectJobTest::ejectsOnceAndSaysHow()
{
    QFETCH(QString, error);
    QFETCH(bool, otherCardFirst);
    QFETCH(bool, listGoes);
    QFETCH(EjectJob::Outcome, outcome);
    auto volumes = std::make_unique<FakeRemovableVolumes>();
    volumes->holdEjects = true;
    volumes->ejectError = error;
    RemovableVolume card;
    card.id = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
    EjectJob job(*volumes, card);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::result);
    job.start();
    job.start();  // a second start asks nothing more
    QCOMPARE(volumes->ejected, QStringList{card.id});
    QCOMPARE(finished.size(), 0);  // the unmount takes its time
    if (otherCardFirst) {
        emit volumes->ejectFinished(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdc1"), false, "busy");
        QCOMPARE(finished.size(), 0);
    }
    if (listGoes)
        volumes.reset();
    else
        volumes->answerHeldEjects();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), outcome);
    QTEST(job.errorText(), "reason");
    QVERIFY(job.isFinished());
    if (volumes) {
        emit volumes->ejectFinished(card.id, true, QString());  // late news changes nothing
        QCOMPARE(finished.size(), 1);
    }
}
