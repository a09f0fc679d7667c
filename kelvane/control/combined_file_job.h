#pragma once
// Create-file mode: the uploader writes the combined image into a working folder of
// Kelvane's own (the program folder may be read-only, and a half-written image must never
// be taken for a finished one). The image moves to the folder the user picks only once
// both are known, in either order: the uploader's exit code and the user's folder (or the
// cancel). Then the working folder goes, with anything left in it, and `finished` says
// what became of the image. Destroying the job removes the folder too.

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class CombinedFileJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Moved,       // the image is in the chosen folder
        MoveFailed,  // it could not be moved there: `error` says why
        Dropped,     // the uploader failed or the user cancelled: nothing moved
    };

    // Makes a fresh working folder under the system's temporary folder.
    explicit CombinedFileJob(QObject* parent = nullptr);
    ~CombinedFileJob() override;

    // False when no working folder could be made; errorString() says why.
    bool isValid() const { return folder_ && folder_->isValid(); }
    QString errorString() const { return error_; }
    // Where the uploader runs; empty once the job has finished.
    QString workingFolder() const { return folder_ ? folder_->path() : QString(); }
    bool isFinished() const { return finished_; }

    void setExitCode(int code);
    // The folder the user picked; empty when the dialog was cancelled.
    void setTarget(const QString& folder);

signals:
    void finished(CombinedFileJob::Outcome outcome, const QString& target, const QString& error);

private:
    void finishWhenBothKnown();

    std::unique_ptr<QTemporaryDir> folder_;
    QString error_;
    std::optional<int> exitCode_;
    std::optional<QString> target_;
    bool finished_ = false;
};
