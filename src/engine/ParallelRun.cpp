#include "engine/ParallelRun.h"

#include "engine/Aside.h"
#include "engine/Bitrate.h"
#include "engine/LosslessRoute.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>

namespace brackenhue {
namespace {

// The names under which a path reaches a file: as written, with its folder's links resolved
// (a result replaces whatever stands under that name), and, when it exists, the file it leads
// to (what a tool reading the name reads).
QStringList PathKeys(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    QStringList keys{folder.isEmpty() ? info.absoluteFilePath() : folder + u'/' + info.fileName()};
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty() && target != keys.first())
        keys << target;
    return keys;
}

} // namespace

ParallelRun::ParallelRun(const ToolPaths& tools, const QList<QueuedFile>& files, int jobs,
                         ErrorReporter& reporter, QObject* parent)
    : QObject(parent)
    , tools_(tools)
    , reporter_(reporter)
    , jobs_(std::clamp(jobs, 1, kMaxJobs))
{
    files_.resize(size_t(files.size()));
    for (size_t i = 0; i < files_.size(); ++i)
        files_[i].file = files.at(qsizetype(i));
    orderSharedPaths();
}

ParallelRun::~ParallelRun() = default;

void ParallelRun::orderSharedPaths()
{
    // Per path, the last file that writes it and the files that read it since: a file that
    // reads waits for the last writer, a file that writes waits for the last writer and for
    // every reader since. Waiting on the last one is enough, since it waits on those before.
    struct Access {
        int writer = -1;
        std::vector<int> readers;
    };
    QHash<QString, Access> accesses;
    for (int index = 0; index < int(files_.size()); ++index) {
        Job& job = files_[size_t(index)];
        std::set<int> earlier;
        const QStringList reads = PathKeys(job.file.input);
        for (const QString& key : reads) {
            Access& access = accesses[key];
            if (access.writer >= 0)
                earlier.insert(access.writer);
            access.readers.push_back(index);
        }
        const QStringList writes = PathKeys(job.file.output);
        for (const QString& key : writes) {
            Access& access = accesses[key];
            if (access.writer >= 0)
                earlier.insert(access.writer);
            earlier.insert(access.readers.begin(), access.readers.end());
            access.writer = index;
            access.readers.clear();
        }
        earlier.erase(index); // a file converted in place reads and writes its own name
        job.waitingFor = int(earlier.size());
        for (const int before : earlier)
            files_[size_t(before)].dependents.push_back(index);
        if (job.waitingFor == 0)
            ready_.insert(index);
    }
}

void ParallelRun::start()
{
    QMetaObject::invokeMethod(
        this, [this] { fill(); }, Qt::QueuedConnection);
}

void ParallelRun::stop()
{
    if (stopping_)
        return;
    stopping_ = true;
    // Dropping a file's context stops its tools, and its conversion removes its scratch file.
    for (Job& job : files_)
        delete job.context.data();
    // A result already being placed finishes that on its own thread; only then is all quiet.
    AsideWork::instance().whenIdle(this, [this] { emit stopped(); });
}

void ParallelRun::fill()
{
    // Files that end at once (a missing input) call back in here; the loop below sees to what
    // they changed.
    if (filling_)
        return;
    filling_ = true;
    while (!stopping_ && slotsInUse_ < jobs_ && !ready_.empty()) {
        const int index = *ready_.begin();
        ready_.erase(ready_.begin());
        startFile(index);
    }
    filling_ = false;
    if (!stopping_ && !over_ && ended_ == int(files_.size())) {
        over_ = true;
        emit finished(totals_);
    }
}

void ParallelRun::startFile(int index)
{
    Job& job = files_[size_t(index)];
    job.holdsSlot = true;
    ++slotsInUse_;
    job.context = new QObject(this);
    emit fileStarted(index, job.file.input);
    if (const auto problem = InputProblem(job.file.input))
        return fileDone(index, FailedOutcome(job.file.input, job.file.output, QString(), *problem));
    if (!job.file.bitrate.isEmpty())
        return convert(index, job.file.bitrate);
    if (!job.file.lossless)
        return probe(index);
    // Only a file whose frames cannot be kept is probed and re-encoded.
    SwapFileAside(job.file.input, job.file.output, job.context,
                  [this, index](const LosslessAttempt& attempt) {
                      if (attempt.outcome)
                          fileDone(index, *attempt.outcome);
                      else
                          probe(index);
                  });
}

void ParallelRun::probe(int index)
{
    const Job& job = files_[size_t(index)];
    GetBitrateOfMP3(tools_.ffmpeg, job.file.input, nullptr, reporter_, job.context,
                    [this, index](const QString& rate) { convert(index, rate); });
}

void ParallelRun::convert(int index, const QString& bitrate)
{
    Job& job = files_[size_t(index)];
    if (const auto problem = BitrateProblem(bitrate))
        return fileDone(index, FailedOutcome(job.file.input, job.file.output, bitrate, *problem));
    ConversionRequest request;
    request.sox = tools_.sox;
    request.input = job.file.input;
    request.output = job.file.output;
    request.bitrate = bitrate;
    request.encoded = [this, index] { freeSlot(index); };
    ConvertFile(request, job.context,
                [this, index](const FileOutcome& outcome) { fileDone(index, outcome); });
}

void ParallelRun::freeSlot(int index)
{
    Job& job = files_[size_t(index)];
    if (!job.holdsSlot)
        return;
    job.holdsSlot = false;
    --slotsInUse_;
    fill();
}

void ParallelRun::fileDone(int index, const FileOutcome& outcome)
{
    Job& job = files_[size_t(index)];
    if (job.ended)
        return;
    job.ended = true;
    // Called from within one of the context's tools: it goes once that has returned.
    if (job.context)
        job.context->deleteLater();
    job.context = nullptr;
    if (job.holdsSlot) {
        job.holdsSlot = false;
        --slotsInUse_;
    }
    ++ended_;
    ++totals_.attempted;
    if (outcome.converted) {
        ++totals_.converted;
        ++totals_.routes[outcome.route];
    } else {
        totals_.failures << outcome;
    }
    for (const int later : job.dependents) {
        if (--files_[size_t(later)].waitingFor == 0)
            ready_.insert(later);
    }
    emit fileFinished(index, outcome);
    fill();
}

} // namespace brackenhue
