#include "kelvane/control/map_build_job.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

const QString KeyFile = QStringLiteral(".kelvane-build");
constexpr qsizetype KeptOutput = 256 * 1024;  // of a tool's output: enough for its last lines

// The installed files a tool is: the program found on PATH and, for Debian's Java tools,
// the jar its wrapper runs. A new version changes one of them.
QString stampOf(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1 %2 %3")
        .arg(info.canonicalFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

QStringList toolStamps(QString* missing)
{
    QStringList stamps;
    for (const BuildTool& tool : buildTools()) {
        const QString path = QStandardPaths::findExecutable(tool.program);
        if (path.isEmpty()) {
            *missing = notInstalledText(tool);
            return {};
        }
        stamps << stampOf(path);
        QDirIterator jars(QStringLiteral("/usr/share/") + tool.program, {QStringLiteral("*.jar")}, QDir::Files);
        while (jars.hasNext())
            stamps << stampOf(jars.next());
    }
    return stamps;
}

// A build's record: its key, then a tile file name a line.
QStringList readRecord(const QString& folder, QString* key)
{
    QFile f(QDir(folder).filePath(KeyFile));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.read(64 * 1024)).split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    *key = lines.takeFirst();
    return lines;
}

}  // namespace

QString builtMapsRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("Built maps"));
}

QSet<quint32> mapIdsOfBuilds(const QString& root)
{
    QSet<quint32> ids;
    for (const QFileInfo& build : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString key;
        for (const QString& tile : readRecord(build.filePath(), &key))
            ids.unite(mapIdsOf({QFileInfo(tile).completeBaseName()}));
    }
    return ids;
}

MapBuildJob::MapBuildJob(MapBuildRequest request, QObject* parent) : Job(parent), request_(std::move(request))
{
    // The tools run in the build's own folder: a path given relative to where
    // Kelvane stands would name another file there.
    for (QString* path : {&request_.extract, &request_.buildsRoot, &request_.options.styleFolder,
                          &request_.options.typFile})
        if (!path->isEmpty())
            *path = QFileInfo(*path).absoluteFilePath();
    tileTimer_.setInterval(250);
    connect(&tileTimer_, &QTimer::timeout, this, &MapBuildJob::countTiles);
}

MapBuildJob::~MapBuildJob()
{
    if (process_) {
        process_->disconnect(this);
        killGroup();
        process_->waitForFinished(1000);
    }
    if (!work_.isEmpty() && !isFinished())
        QDir(work_).removeRecursively();
}

QString MapBuildJob::stageText() const
{
    switch (stage_) {
    case Stage::Checking:
        return QStringLiteral("Checking the tools");
    case Stage::Clipping:
        return QStringLiteral("Clipping the extract to the area");
    case Stage::Counting:
        return QStringLiteral("Counting the nodes in the area");
    case Stage::Splitting:
        return QStringLiteral("Splitting into tiles");
    case Stage::Compiling:
        return planned_.isEmpty() ? QStringLiteral("Compiling tiles")
                                  : QStringLiteral("Compiling tiles: %1 of %2 made").arg(made_).arg(planned_.size());
    case Stage::Finished:
        break;
    }
    return QStringLiteral("Finished");
}

void MapBuildJob::setStage(Stage stage)
{
    stage_ = stage;
    static const int start[] = {0, 2, 8, 10, 25, 100};
    setPercent(start[int(stage)]);
    emit stageChanged();
}

void MapBuildJob::doStart()
{
    QString missing;
    const QStringList stamps = toolStamps(&missing);
    if (!missing.isEmpty())
        return fail(missing);
    if (!QFileInfo(request_.extract).isFile())
        return fail(QStringLiteral("%1 cannot be read.").arg(visibleText(request_.extract)));
    key_ = QString::fromLatin1(buildKey(request_.extract, request_.area, request_.options, stamps));
    if (findCached())
        return finish(Outcome::Cached);

    name_ = buildFolderName(request_.date, request_.area);
    QDir root(request_.buildsRoot);
    if (!root.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("%1 cannot be made.").arg(request_.buildsRoot));
    work_ = root.filePath(QStringLiteral(".%1.part").arg(name_));
    QDir(work_).removeRecursively();  // what a build that never ended left
    if (!QDir().mkpath(work_ + QStringLiteral("/split")) || !QDir().mkpath(work_ + QStringLiteral("/tiles")))
        return fail(QStringLiteral("%1 cannot be made.").arg(work_));

    if (request_.area.kind == OsmArea::Kind::Whole) {
        input_ = request_.extract;
        return clipped();
    }
    input_ = work_ + QStringLiteral("/area.osm.pbf");
    const QString poly = work_ + QStringLiteral("/area.poly");
    if (request_.area.kind == OsmArea::Kind::Corridor) {
        QFile f(poly);
        if (!f.open(QIODevice::WriteOnly) || f.write(polygonText(request_.area.rings)) < 0 || !f.flush())
            return fail(buildFailureText(QStringLiteral("Kelvane"), 1, f.errorString(), 0, request_.extract, work_));
    }
    setStage(Stage::Clipping);
    run(QStringLiteral("osmium"), osmiumExtractArguments(request_.extract, request_.area, poly, input_), false,
        &MapBuildJob::clipped);
}

void MapBuildJob::clipped()
{
    setStage(Stage::Counting);
    run(QStringLiteral("osmium"), osmiumNodeCountArguments(input_), false, &MapBuildJob::counted);
}

void MapBuildJob::counted()
{
    bool ok = false;
    nodes_ = output_.trimmed().toLongLong(&ok);
    if (!ok)
        return fail(buildFailureText(QStringLiteral("osmium"), 1, output_, 0, request_.extract, work_),
                    lastLines(output_));
    if (nodes_ == 0)
        return fail(NoDataText);
    const qint64 bytes = estimatedTileBytes(nodes_);
    if (request_.receiverMemory && bytes > *request_.receiverMemory && askSize_ &&
        !askSize_(nodes_, bytes, *request_.receiverMemory)) {
        QDir(work_).removeRecursively();
        return finish(Outcome::Stopped);
    }
    if (isFinished())
        return;  // killed while the question was open
    setStage(Stage::Splitting);
    run(QStringLiteral("mkgmap-splitter"), splitterArguments(input_, work_ + QStringLiteral("/split"), request_.options),
        true, &MapBuildJob::split);
}

void MapBuildJob::split()
{
    QFile areas(work_ + QStringLiteral("/split/areas.list"));
    if (areas.open(QIODevice::ReadOnly))
        planned_ = plannedTiles(areas.readAll());
    if (planned_.isEmpty())
        return fail(NoDataText, lastLines(output_));
    if (planned_.size() > MapIdsPerBuild)
        return fail(QStringLiteral("The area makes %1 tiles, more than the %2 map IDs a build keeps: make the tiles "
                                   "larger or the area smaller.")
                        .arg(planned_.size())
                        .arg(MapIdsPerBuild));
    setStage(Stage::Compiling);
    tileTimer_.start();
    run(QStringLiteral("mkgmap"),
        mkgmapArguments(work_ + QStringLiteral("/split/template.args"), work_ + QStringLiteral("/tiles"),
                        request_.options),
        true, &MapBuildJob::compiled);
}

void MapBuildJob::countTiles()
{
    int made = 0;
    for (quint32 id : planned_)
        made += QFileInfo::exists(QStringLiteral("%1/tiles/%2.img").arg(work_).arg(id)) ? 1 : 0;
    if (made == made_)
        return;
    made_ = made;
    setPercent(25 + 75 * made_ / int(planned_.size()));
    emit stageChanged();
}

void MapBuildJob::compiled()
{
    tileTimer_.stop();
    countTiles();
    // The tiles and the TYP file go into a folder of their own, which takes the build's name
    // only when whole.
    const QString whole = work_ + QStringLiteral("/whole");
    QDir tiles(work_ + QStringLiteral("/tiles"));
    QStringList names;
    for (quint32 id : planned_)
        names << QStringLiteral("%1.img").arg(id);
    names << tiles.entryList({QStringLiteral("*.typ"), QStringLiteral("*.TYP")}, QDir::Files);
    QString record = key_ + u'\n';
    if (!QDir().mkpath(whole))
        return fail(QStringLiteral("%1 cannot be made.").arg(whole));
    for (const QString& n : names) {
        if (!QFile::rename(tiles.filePath(n), whole + u'/' + n))
            return fail(QStringLiteral("mkgmap did not make %1.").arg(n), lastLines(output_));
        record += n + u'\n';
    }
    QFile f(whole + u'/' + KeyFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(record.toUtf8()) < 0 || !f.flush() || (f.close(), f.error()))
        return fail(buildFailureText(QStringLiteral("Kelvane"), 1, f.errorString(), 0, request_.extract, work_));
    f.close();
    QDir root(request_.buildsRoot);
    QString name = name_;
    for (int n = 2; root.exists(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(name_).arg(n);
    folder_ = root.filePath(name);
    if (!QDir().rename(whole, folder_)) {
        folder_.clear();
        return fail(QStringLiteral("%1 cannot be made.").arg(root.filePath(name)));
    }
    QDir(work_).removeRecursively();
    for (const QString& n : names)
        if (n.endsWith(QLatin1String(".img")))
            tiles_ << folder_ + u'/' + n;
    finish(Outcome::Built);
}

bool MapBuildJob::findCached()
{
    for (const QFileInfo& build : QDir(request_.buildsRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString key;
        const QStringList names = readRecord(build.filePath(), &key);
        if (key != key_ || names.isEmpty())
            continue;
        QStringList tiles;
        for (const QString& n : names) {
            const QString path = build.filePath() + u'/' + n;
            if (!QFileInfo(path).isFile()) {
                tiles.clear();
                break;
            }
            if (n.endsWith(QLatin1String(".img")))
                tiles << path;
        }
        if (tiles.isEmpty())
            continue;
        folder_ = build.filePath();
        tiles_ = tiles;
        return true;
    }
    return false;
}

void MapBuildJob::run(const QString& program, const QStringList& arguments, bool java, void (MapBuildJob::*next)())
{
    program_ = program;
    next_ = next;
    output_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setWorkingDirectory(work_);
    if (java) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& v : javaEnvironment(request_.options.heapMb))
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        process_->setProcessEnvironment(env);
    }
    connect(process_.get(), &QProcess::readyRead, this, [this] {
        output_ += QString::fromUtf8(process_->readAll());
        if (output_.size() > KeptOutput)
            output_ = output_.right(KeptOutput);
    });
    connect(process_.get(), &QProcess::finished, this, &MapBuildJob::toolEnded);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || isFinished())
            return;
        for (const BuildTool& tool : buildTools())
            if (tool.program == program_)
                return fail(notInstalledText(tool));
    });
    // A session and so a process group of its own, through util-linux's setsid, which execs
    // the tool in its place: the wrapper, Java and whatever they start end together. (A
    // child-process hook calling setsid would make Qt fork instead of vfork, a pause of the
    // event loop as long as copying Kelvane's page tables.)
    process_->start(QStandardPaths::findExecutable(QStringLiteral("setsid"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}),
                    QStringList{QStandardPaths::findExecutable(program)} + arguments);
    group_ = process_->processId();
}

void MapBuildJob::toolEnded(int exitCode, QProcess::ExitStatus status)
{
    output_ += QString::fromUtf8(process_->readAll());
    if (isFinished())
        return;
    if (wasKilled()) {
        QDir(work_).removeRecursively();
        return finish(Outcome::Stopped);
    }
    const int code = status == QProcess::NormalExit ? exitCode : -1;
    // A tool that says the disk is full may still exit 0 (splitter does, having written part).
    if (code != 0 || output_.contains(QLatin1String("No space left on device")))
        return fail(buildFailureText(program_, code, output_, request_.options.heapMb, request_.extract,
                                     request_.buildsRoot),
                    lastLines(output_));
    (this->*next_)();
}

void MapBuildJob::killGroup()
{
    if (group_ > 0 && process_ && process_->state() != QProcess::NotRunning)
        ::kill(pid_t(-group_), SIGKILL);
}

void MapBuildJob::doKill()
{
    if (process_ && process_->state() != QProcess::NotRunning)
        return killGroup();  // the result follows when the tool has ended
    QDir(work_).removeRecursively();
    finish(Outcome::Stopped);
}

void MapBuildJob::fail(const QString& text, const QString& details)
{
    tileTimer_.stop();
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->disconnect(this);
        killGroup();
        process_->waitForFinished(1000);
    }
    if (!work_.isEmpty())
        QDir(work_).removeRecursively();
    details_ = details;
    setErrorText(text);
    finish(Outcome::Failed);
}

void MapBuildJob::finish(Outcome outcome)
{
    if (isFinished())
        return;
    tileTimer_.stop();
    outcome_ = outcome;
    if (outcome != Outcome::Failed)
        setStage(Stage::Finished);
    emitResult();
}
