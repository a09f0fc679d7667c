#pragma once
#include <QObject>

class ReceiverMemoryTest : public QObject {
    Q_OBJECT
private slots:
    void availableMemoryFromTranscripts_data();
    void availableMemoryFromTranscripts();
    void typedSizes_data();
    void typedSizes();
    void keptPerPortInKelvanesOwnStore();
};
