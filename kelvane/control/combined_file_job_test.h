#pragma once
#include <QObject>

class CombinedFileJobTest : public QObject {
    Q_OBJECT
private slots:
    void theImageMovesOnlyWhenBothAreKnown_data();
    void theImageMovesOnlyWhenBothAreKnown();
    void aMoveThatFailsSaysWhy();
    void destroyingTheJobRemovesItsFolder();
};
