#pragma once
#include <QObject>

class CardTargetTest : public QObject {
    Q_OBJECT
private slots:
    void volumeText_data();
    void volumeText();
    void folderAndImageNames_data();
    void folderAndImageNames();
    void refusal_data();
    void refusal();
    void messages();
    void mapFolderIsMadeOrFound_data();
    void mapFolderIsMadeOrFound();
    void backupAndRestore();
    void backupAndRestoreSurviveEveryFailingCall();
    void copiesAreFlushed();
    void theMovedImageReplacesTheOldOneWhole_data();
    void theMovedImageReplacesTheOldOneWhole();
};
