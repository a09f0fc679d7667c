#pragma once
// The base of every run Kelvane starts: an uploader run, Create File, a card image with its
// backup, Copy Maps, an eject, a track file read. A job is started once, may be killed, and
// emits `result` exactly once, whatever happens: done, failed, killed, or unable to start.
// Nothing is emitted after `result`.
//
// Ownership: a job is made with `new` and, by default, deletes itself (deleteLater) once its
// result has been delivered, so whoever connects to `result` may read the job there and must
// not keep the pointer afterwards. A job kept by value or by a test calls setAutoDelete(false).
// A job destroyed before its result ends its work (each subclass's destructor says how) and
// emits nothing.
//
// Subclasses implement doStart() and, when their work can be stopped part way, doKill(); they
// end by calling emitResult(), now or later, after setting errorText() when the job failed.

#include <QObject>
#include <QString>

class Job : public QObject {
    Q_OBJECT
public:
    explicit Job(QObject* parent = nullptr);
    ~Job() override;

    // Begins the work; later calls do nothing. `result` may be emitted before this returns (a
    // job that fails at once, or one whose work is quick): connect first.
    void start();
    // Asks the job to stop. `result` still comes, exactly once, now or when the work has
    // stopped (an uploader is given a grace period), with wasKilled() true. A job not yet
    // started ends at once without starting; a finished job ignores this.
    void kill();

    bool isStarted() const { return started_; }
    bool isFinished() const { return finished_; }
    // True once kill() was called before the result.
    bool wasKilled() const { return killed_; }
    // Why the job did not do its work, as the user is told it; empty when it did (and after a
    // kill that the job itself does not count as a failure).
    const QString& errorText() const { return errorText_; }
    // The last progress reported, 0 to 100; -1 while none has been.
    int percent() const { return percent_; }

    // Whether the job deletes itself after its result (true unless set otherwise).
    void setAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }
    bool autoDelete() const { return autoDelete_; }

signals:
    // The job has ended; emitted exactly once. The job is still whole while this is delivered.
    void result(Job* job);
    // Progress, 0 to 100, each time the figure changes.
    void percentChanged(int percent);

protected:
    virtual void doStart() = 0;
    // Stops the work: ends it and calls emitResult, now or later. By default the job just ends.
    virtual void doKill();

    // Both are ignored once the result is out: a job's figures do not change after it.
    void setErrorText(const QString& text);
    void setPercent(int percent);
    // Emits `result` once (later calls do nothing), then hands the job to deleteLater when it
    // deletes itself.
    void emitResult();

private:
    QString errorText_;
    int percent_ = -1;
    bool started_ = false;
    bool finished_ = false;
    bool killed_ = false;
    bool autoDelete_ = true;
};
