#pragma once
#include <QObject>

class MapSetSizeTest : public QObject {
    Q_OBJECT
private slots:
    void filesTheReaderRefusesCountWhole();
    void aChangedFileIsReadAgain();
    void sizesAsTheTotalsLineShowsThem_data();
    void sizesAsTheTotalsLineShowsThem();
};
