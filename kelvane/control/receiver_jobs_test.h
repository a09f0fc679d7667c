#pragma once
#include <QObject>

class ReceiverJobsTest : public QObject {
    Q_OBJECT
private slots:
    void commands();
    void editPhases_data();
    void editPhases();
    void downloadShowsTreFilesAsTheyCome();
    void theReceiversTypFileGoesBack_data();
    void theReceiversTypFileGoesBack();
};
