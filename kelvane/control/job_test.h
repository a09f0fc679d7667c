#pragma once
#include <QObject>

class JobTest : public QObject {
    Q_OBJECT
private slots:
    void oneResultHoweverTheJobEnds_data();
    void oneResultHoweverTheJobEnds();
    void aJobDeletesItselfAfterItsResultUnlessToldNot();
    void progressIsReportedWhenItsFigureChanges();
};
