/*
 * Qt Test slots for the panel rules; each _data slot feeds rows to its namesake.
 */
#pragma once
#include <QObject>

#include "kelvane/control/panel_rules.h"

class PanelRulesTest : public QObject {
    Q_OBJECT
private slots:
    void modeAndEnabling_data();
    void modeAndEnabling();
    void optionsBelongingToTrevask20();
    void transitions_data();
    void transitions();
    void folderCardSwitchesDebugOff();
};
