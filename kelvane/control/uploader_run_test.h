#pragma once
#include <QObject>

class UploaderRunTest : public QObject {
    Q_OBJECT
private slots:
    void consoleText_data();
    void consoleText();
    void argumentsReachTheChildAsTheyAre();
    void exitCodesAndFailures_data();
    void exitCodesAndFailures();
    void cancelAsksTheChildThenKillsIt_data();
    void cancelAsksTheChildThenKillsIt();
};
