#pragma once
// The About box: title, version, what Kelvane does, the credit and the home page link.
// A click anywhere but on the link, or a key press, closes it.

#include <QDialog>
#include <QLabel>

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel *picIcon, *lblTitle, *lblVersion, *lblDescription, *Label5, *Label1, *Label4, *txtURL;
};
