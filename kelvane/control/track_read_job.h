#pragma once
// Reading a track file for "tick along a track": on a thread of its own, so a large file
// (or gpsbabel over one) never stalls the window, with progress as the bytes go and kill()
// to stop part way. The result carries the track, or why there is none.

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "kelvane/control/job.h"
#include "kelvane/mapview/track_file.h"

class TrackReadJob : public Job {
    Q_OBJECT
public:
    // `babel` converts the formats other than GPX; it is copied for the thread.
    TrackReadJob(QString path, GpsBabel babel, QObject* parent = nullptr);
    // Stops a read still going and waits for its thread.
    ~TrackReadJob() override;

    const QString& path() const { return path_; }
    // Once finished: the track, or its error (also in errorText()); after a kill, neither.
    const TrackRead& read() const { return read_; }

protected:
    void doStart() override;
    void doKill() override;

private:
    void readDone();

    QString path_;
    GpsBabel babel_;
    TrackRead read_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> percent_{-1};
};
