#pragma once
#include <QObject>

class UploadersTest : public QObject {
    Q_OBJECT
private slots:
    void findsOnlyProgramsInTheFolder();
    void trevask20Version_data();
    void trevask20Version();
    void captions();
};
