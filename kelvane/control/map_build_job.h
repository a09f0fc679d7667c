#pragma once
// Makes tiles from an OpenStreetMap extract: osmium clips it to the area (not for the whole
// extract) and counts its nodes, mkgmap-splitter cuts it into tiles, mkgmap compiles them.
// Each tool is a child process started with an argument vector (through util-linux setsid,
// which execs it), in a session and process group of its
// own, so a kill ends Java with every thread and child it has, at once (SIGKILL to the group).
//
// The work is done in a hidden folder beside the builds ("Built maps/.NAME.part"); only a
// whole build is renamed to "Built maps/NAME", with a ".kelvane-build" file that holds its
// key and its tiles. A failed or killed build leaves no folder. A build whose key matches a
// whole earlier build takes that build's tiles without running anything.
//
// Progress names the stage and, while compiling, counts the tiles made (their files in the
// output folder) against the tiles planned (splitter's areas.list).

#include <QDateTime>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "kelvane/control/job.h"
#include "kelvane/control/osm_build.h"

struct MapBuildRequest {
    QString extract;      // .osm, .osm.pbf or .o5m
    OsmArea area;
    MapBuildOptions options;
    QString buildsRoot;   // the "Built maps" folder
    QString date;         // the day the folder is named after ("2026-12-17")
    std::optional<qint64> receiverMemory;  // the receiver's map memory, when known
};

// The "Built maps" folder under the user's data folder.
QString builtMapsRoot();
// The map IDs of the tiles of every whole build under `root`.
QSet<quint32> mapIdsOfBuilds(const QString& root);

class MapBuildJob : public Job {
    Q_OBJECT
public:
    enum class Stage { Checking, Clipping, Counting, Splitting, Compiling, Finished };
    enum class Outcome {
        Built,    // folder() holds tiles(), just made
        Cached,   // folder() is an earlier build of the same key; tiles() are its tiles
        Failed,   // errorText() says why, details() the tool's last lines; no folder is left
        Stopped,  // killed, or the user would not build tiles too big for the receiver; no folder
    };

    explicit MapBuildJob(MapBuildRequest request, QObject* parent = nullptr);
    // A build still running is killed with its process group and its work folder removed.
    ~MapBuildJob() override;

    // Asked once, when the area's tiles would take more than the receiver's memory: true to
    // build them anyway. Without a question the build goes on.
    void setSizeQuestion(std::function<bool(qint64 nodes, qint64 tileBytes, qint64 memory)> ask)
    {
        askSize_ = std::move(ask);
    }

    const MapBuildRequest& request() const { return request_; }
    Stage stage() const { return stage_; }
    // "Clipping the extract", "Compiling tiles: 2 of 4 made"
    QString stageText() const;
    int tilesPlanned() const { return int(planned_.size()); }
    int tilesMade() const { return made_; }
    Outcome outcome() const { return outcome_; }
    QString folder() const { return folder_; }
    // The tile files of the build, full paths, in ID order.
    QStringList tiles() const { return tiles_; }
    // The failing tool's last lines, control characters replaced.
    QString details() const { return details_; }
    // The nodes in the area, once counted; -1 before.
    qint64 nodes() const { return nodes_; }
    // The process group of the tool running now or last; 0 before any.
    qint64 processGroup() const { return group_; }
    // The folder the work happens in (removed after the build).
    QString workFolder() const { return work_; }

signals:
    void stageChanged();

protected:
    void doStart() override;
    void doKill() override;

private:
    void run(const QString& program, const QStringList& arguments, bool java, void (MapBuildJob::*next)());
    void toolEnded(int exitCode, QProcess::ExitStatus status);
    void clipped();
    void counted();
    void split();
    void compiled();
    void countTiles();
    void setStage(Stage stage);
    void fail(const QString& text, const QString& details = QString());
    void finish(Outcome outcome);
    void killGroup();
    bool findCached();

    MapBuildRequest request_;
    std::function<bool(qint64, qint64, qint64)> askSize_;
    Stage stage_ = Stage::Checking;
    Outcome outcome_ = Outcome::Failed;
    QString key_;
    QString name_;
    QString work_;
    QString input_;
    QString folder_;
    QStringList tiles_;
    QString details_;
    QList<quint32> planned_;
    int made_ = 0;
    qint64 nodes_ = -1;
    qint64 group_ = 0;
    QString program_;
    QString output_;
    void (MapBuildJob::*next_)() = nullptr;
    std::unique_ptr<QProcess> process_;
    QTimer tileTimer_;
};
