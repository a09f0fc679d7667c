#include "kelvane/forms/about_dialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QStyle>
#include <QUrl>

#include "kelvane/control/uploaders.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About kelvane"));
    setFixedSize(440, 250);
    auto label = [this](const QString& text, const char* name, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        l->setWordWrap(true);
        l->installEventFilter(this);
        return l;
    };
    auto bold = [](QLabel* l) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    };
    picIcon = label(QString(), "picIcon", {16, 16, 48, 48});
    picIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    picIcon->setAccessibleName(QStringLiteral("Kelvane"));
    lblTitle = label(QStringLiteral("KELVANE"), "lblTitle", {80, 16, 120, 22});
    bold(lblTitle);
    lblVersion = label(KelvaneVersion, "lblVersion", {200, 16, 80, 22});
    bold(lblVersion);
    lblVersion->setStyleSheet(QStringLiteral("color: blue"));
    // The label keeps the program's own version; the release it ships in is told beside it.
    if (!QCoreApplication::applicationVersion().isEmpty())
        lblVersion->setToolTip(QStringLiteral("release ") + QCoreApplication::applicationVersion());
    lblDescription = label(QStringLiteral("Transfer Home-made maps and Garmin Mapsource maps directly to your GPS "
                                          "without the need for Garmin Mapsource software."),
                           "lblDescription", {80, 44, 340, 48});
    Label5 = label(QStringLiteral("updated 12th April 2007"), "Label5", {80, 96, 340, 20});
    Label5->setStyleSheet(QStringLiteral("color: red"));
    Label1 = label(QStringLiteral("by ") + AuthorCredit, "Label1", {80, 122, 340, 20});
    bold(Label1);
    Label4 =
        label(QStringLiteral("Click on the link below to go to the KELVANE homepage:"), "Label4", {80, 160, 340, 20});
    txtURL = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(HomePage), this);
    txtURL->setObjectName(QStringLiteral("txtURL"));
    txtURL->setGeometry(80, 186, 340, 22);
    txtURL->setTextFormat(Qt::RichText);
    txtURL->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    txtURL->setAccessibleName(QStringLiteral("Kelvane homepage"));
    connect(txtURL, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void AboutDialog::mousePressEvent(QMouseEvent*)
{
    close();
}
void AboutDialog::keyPressEvent(QKeyEvent*)
{
    close();
}
