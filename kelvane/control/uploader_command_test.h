#pragma once
#include <QObject>

class UploaderCommandTest : public QObject {
    Q_OBJECT
private slots:
    void upload_data();
    void upload();
    void eraseAndTest_data();
    void eraseAndTest();
    void shellLine_data();
    void shellLine();
};
