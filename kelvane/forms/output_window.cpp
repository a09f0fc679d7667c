#include "kelvane/forms/output_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

const QString OutputWindow::CloseHint = QStringLiteral("Click here or press any key to close this window");

OutputWindow::OutputWindow(Dialogs& dialogs, const QString& runningCaption, QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("OutputWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(runningCaption);
    resize(560, 330);

    lblDOSOutput = new QPlainTextEdit(this);
    lblDOSOutput->setObjectName(QStringLiteral("lblDOSOutput"));
    lblDOSOutput->setAccessibleName(QStringLiteral("Uploader output"));
    lblDOSOutput->setReadOnly(true);
    lblDOSOutput->setFont(QFont(QStringLiteral("Verdana"), 9, QFont::Bold));
    lblDOSOutput->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lblDOSOutput->viewport()->installEventFilter(this);
    lblDOSOutput->installEventFilter(this);

    prgProgress = new QProgressBar(this);
    prgProgress->setObjectName(QStringLiteral("prgProgress"));
    prgProgress->setAccessibleName(QStringLiteral("Upload progress"));
    prgProgress->setRange(0, 100);
    prgProgress->setValue(0);
    prgProgress->hide();  // until the uploader prints a percentage

    lblStatus = new QLabel(runningCaption, this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    connect(this, &QWidget::windowTitleChanged, lblStatus, &QLabel::setText);

    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(prgProgress, 1);
    bottom->addStretch(0);
    bottom->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblDOSOutput, 1);
    layout->addWidget(lblStatus);
    layout->addLayout(bottom);

    QMetaObject::connectSlotsByName(this);
}

void OutputWindow::start(UploaderRunner& runner, const Command& command, const QString& workingFolder)
{
    ownRun_ = runner.makeRun();
    follow(ownRun_.get());
    ownRun_->start(command, workingFolder);
}

void OutputWindow::start(const Command& command, const QString& workingFolder)
{
    ProcessRunner runner;
    start(runner, command, workingFolder);
}

void OutputWindow::follow(UploaderRun* run)
{
    run_ = run;
    show();
    connect(run, &UploaderRun::textChanged, this, &OutputWindow::showText);
    connect(run, &UploaderRun::progressChanged, this, [this](int percent) {
        prgProgress->show();
        prgProgress->setValue(percent);
    });
    connect(run, &UploaderRun::finished, this, [this](int code) {
        if (run_->cancelled())
            end(QStringLiteral("Cancelled."), -1);
        else if (code == 0)
            end(QStringLiteral("Finished."), 0);
        else if (code < 0)
            end(QStringLiteral("Failed: the uploader was stopped."), -1);
        else
            end(QStringLiteral("Failed with exit code %1.").arg(code), code);
    });
    connect(run, &UploaderRun::failedToStart, this, [this] {
        dialogs_.message(MessageIcon::Critical, QStringLiteral("kelvane"), QStringLiteral("File or command not found"));
        end(QStringLiteral("Failed: the uploader did not start."), -1);
    });
}

void OutputWindow::showText(const QString& text)
{
    lblDOSOutput->setPlainText(text);
    lblDOSOutput->verticalScrollBar()->setValue(lblDOSOutput->verticalScrollBar()->maximum());
}

void OutputWindow::end(const QString& caption, int exitCode)
{
    if (ended_)
        return;
    ended_ = true;
    setWindowTitle(caption);
    cmdCancel->setEnabled(false);
    QString text = run_ ? run_->text() : QString();
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    showText(text + (text.isEmpty() ? QString() : QStringLiteral("\n")) + CloseHint);
    emit ended(exitCode);
}

void OutputWindow::on_cmdCancel_clicked()
{
    if (run_)
        run_->cancel();
}

bool OutputWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Once the run has ended, a click on the text or a key press in it closes the window.
    if (ended_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void OutputWindow::keyPressEvent(QKeyEvent* event)
{
    if (ended_)
        close();
    else
        QWidget::keyPressEvent(event);
}

void OutputWindow::mousePressEvent(QMouseEvent* event)
{
    if (ended_)
        close();
    else
        QWidget::mousePressEvent(event);
}

void OutputWindow::closeEvent(QCloseEvent* event)
{
    if (run_)
        run_->cancel();  // closing the window ends a run still going
    QWidget::closeEvent(event);
}
