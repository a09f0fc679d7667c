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

void OutputWindow::follow(UploaderJob* job)
{
    job_ = job;
    show();
    connect(job, &UploaderJob::textChanged, this, &OutputWindow::showText);
    connect(job, &Job::percentChanged, this, [this](int percent) {
        prgProgress->show();
        prgProgress->setValue(percent);
    });
    connect(job, &Job::result, this, &OutputWindow::jobEnded);
}

void OutputWindow::showText(const QString& text)
{
    lblDOSOutput->setPlainText(text);
    lblDOSOutput->verticalScrollBar()->setValue(lblDOSOutput->verticalScrollBar()->maximum());
}

void OutputWindow::jobEnded()
{
    if (ended_ || !job_)
        return;
    ended_ = true;
    if (job_->failedToStart())
        dialogs_.message(MessageIcon::Critical, QStringLiteral("kelvane"), QStringLiteral("File or command not found"));
    const int code = job_->exitCode();
    if (job_->failedToStart())
        setWindowTitle(QStringLiteral("Failed: the uploader did not start."));
    else if (job_->wasKilled())
        setWindowTitle(QStringLiteral("Cancelled."));
    else if (code == 0)
        setWindowTitle(QStringLiteral("Finished."));
    else if (code < 0)
        setWindowTitle(QStringLiteral("Failed: the uploader was stopped."));
    else
        setWindowTitle(QStringLiteral("Failed with exit code %1.").arg(code));
    cmdCancel->setEnabled(false);
    QString text = job_->text();
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    showText(text + (text.isEmpty() ? QString() : QStringLiteral("\n")) + CloseHint);
}

void OutputWindow::on_cmdCancel_clicked()
{
    if (job_)
        job_->kill();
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
    if (job_)
        job_->kill();  // closing the window stops a job still going
    QWidget::closeEvent(event);
}
