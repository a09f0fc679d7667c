#pragma once
#include <QObject>

class EjectJobTest : public QObject {
    Q_OBJECT
private slots:
    void ejectsOnceAndSaysHow_data();
    void ejectsOnceAndSaysHow();
};
