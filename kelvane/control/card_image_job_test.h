#pragma once
#include <QObject>

class CardImageJobTest : public QObject {
    Q_OBJECT
private slots:
    void backupRunRestoreOrEject_data();
    void backupRunRestoreOrEject();
    void aBackupThatCannotBeMadeRunsNothing();
    void aJobDestroyedMidRunPutsTheBackupBack();
    void aBackupThatCannotGoBackIsReported();
};
