#pragma once
#include <QObject>

#include "kelvane/control/list_rules.h"

class ListRulesTest : public QObject {
    Q_OBJECT
private slots:
    void buttonsAfterEachEvent_data();
    void buttonsAfterEachEvent();
    void aSessionFromStartToClear();
};
