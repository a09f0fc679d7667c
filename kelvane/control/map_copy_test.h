#pragma once
#include <QObject>

class MapCopyTest : public QObject {
    Q_OBJECT
private slots:
    void copyKeepsTheCardsFileUntilItsReplacementIsWhole_data();
    void copyKeepsTheCardsFileUntilItsReplacementIsWhole();
    void moveKeepsTheOldImageUntilTheNewOneIsWhole_data();
    void moveKeepsTheOldImageUntilTheNewOneIsWhole();
};
