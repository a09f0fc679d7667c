#pragma once
#include <QObject>

class CopyMapsJobTest : public QObject {
    Q_OBJECT
private slots:
    void copiesIntoTheFolderOrTheCardsMapFolder_data();
    void copiesIntoTheFolderOrTheCardsMapFolder();
    void aCancelledCopyLeavesTheCardsFilesWhole();
};
