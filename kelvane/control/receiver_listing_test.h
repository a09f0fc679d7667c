#pragma once
#include <QObject>

class ReceiverListingTest : public QObject {
    Q_OBJECT
private slots:
    void listingsFromTranscripts_data();
    void listingsFromTranscripts();
    void typFilesAfterTheTotal();
    void uploadersLastWord_data();
    void uploadersLastWord();
    void keptFolderNames_data();
    void keptFolderNames();
    void setPlans_data();
    void setPlans();
    void questionNamesReplacedMapsByName();
    void typFilesInThePlan();
};
