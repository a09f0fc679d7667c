#pragma once
// The search window: asks for the text and the three options, stores them and hides.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "kelvane/maplist/map_search.h"

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` outlives the window and keeps the last confirmed search.
    SearchDialog(SearchSettings& settings, QWidget* parent = nullptr);

public slots:
    void on_cmdSearch_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchSettings& settings_;
    QLabel* lblSearch;
    QLineEdit* txtSearch;
    QPushButton* cmdSearch;
    QCheckBox* chkTickSearch;
    QCheckBox* chkSearchFileCol;
    QCheckBox* chkSearchMapCol;
};
