/*
 * Plans a run and then drives its files through FileJobs, a few at a time. PlanRun compares every
 * input with every output before anything starts, by device and inode where stat finds the file
 * and otherwise by a path whose folder links are resolved; the scheduler turns each refusal into
 * an at-once failure and each wait into a count of earlier files still to end. fill starts ready
 * files, lowest index first, while slots are free; fileDone and freeSlot give slots back and call
 * fill again. maybeEnd reports finished or stopped once nothing runs and no fill is under way.
 */
#include "engine/ConversionScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace brackenhue {
namespace {

QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The name under which a path reaches a file, with its folder's links resolved: what a result
// written under the path replaces.
QString PathKey(const QString& path)
{
    const QFileInfo info(path);
    // canonicalFilePath is empty when the folder does not exist yet, so the unresolved absolute
    // path stands in as the key; only the folder is resolved, never a link that is the file
    // itself.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + u'/' + info.fileName();
}

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

size_t qHash(const FileId& id, size_t seed = 0)
{
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}

// The file a path leads to, following links; nothing when there is none.
std::optional<FileId> IdentityOf(const QString& path)
{
    struct stat status { };
    // stat follows links and fails for a path with no file behind it, which leaves the identity
    // empty.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

struct Where {
    QString key;
    std::optional<FileId> id;

    bool sameFile(const Where& other) const
    {
        // Identities are compared only when both files exist; an output not written yet is matched
        // by its key, so "a/x.mp3" against a missing "a/x.mp3" still counts as the same.
        return id && other.id ? *id == *other.id : key == other.key;
    }
};

Where Locate(const QString& path)
{
    return {PathKey(path), IdentityOf(path)};
}

} // namespace

RunPlan PlanRun(const QList<QueuedFile>& files)
{
    const auto count = size_t(files.size());
    RunPlan plan;
    // Every index gets an entry in each vector, so the scheduler can read them per file without a
    // size check.
    plan.refusals.resize(count);
    plan.nameTaken.resize(count);
    plan.waitsFor.resize(count);

    std::vector<Where> inputs(count);
    QHash<QString, std::vector<int>> inputsByKey;
    QHash<FileId, std::vector<int>> inputsById;
    for (size_t i = 0; i < count; ++i) {
        inputs[i] = Locate(files.at(qsizetype(i)).input);
        // Inputs are indexed by key and by identity so that any output can find the queued inputs
        // it would land on, whichever spelling either uses.
        inputsByKey[inputs[i].key].push_back(int(i));
        if (inputs[i].id)
            inputsById[*inputs[i].id].push_back(int(i));
    }

    QHash<QString, int> takenByKey; // output name -> the file whose result takes it
    QHash<FileId, int> takenById;   // the same, for outputs that exist already
    QHash<FileId, int> replacedInPlace;
    for (size_t j = 0; j < count; ++j) {
        const QueuedFile& file = files.at(qsizetype(j));
        const Where& input = inputs[j];
        const Where output = Locate(file.output);
        QString& refusal = plan.refusals[j];

        if (input.sameFile(output)) {
            // In place. The second time round the file's channels would go back as they were.
            if (input.id && replacedInPlace.contains(*input.id)) {
                const int earlier = replacedInPlace.value(*input.id);
                refusal = QStringLiteral("It is queued more than once and was already converted "
                                         "in place as \"%1\" in this run; converting it again "
                                         "would exchange its channels back.")
                              .arg(Shown(files.at(earlier).input));
                continue;
            }
            if (input.id)
                replacedInPlace.insert(*input.id, int(j));
            // The in-place result claims its own name, so a different file later writing there is
            // refused.
            takenByKey.insert(output.key, int(j));
            if (output.id)
                takenById.insert(*output.id, int(j));
            continue;
        }

        // An earlier result has this name already.
        std::optional<int> earlier;
        // The key is tried first; the identity catches an existing output reached under another
        // spelling.
        if (takenByKey.contains(output.key))
            earlier = takenByKey.value(output.key);
        else if (output.id && takenById.contains(*output.id))
            earlier = takenById.value(*output.id);
        if (earlier) {
            // Only a plain repeat counts: the earlier file reads the same input and was not itself
            // converted in place. Queued a→b twice, the second waits for the first; any other
            // earlier claim on b refuses this file.
            const bool sameInput =
                inputs[size_t(*earlier)].sameFile(input) &&
                !inputs[size_t(*earlier)].sameFile(Locate(files.at(*earlier).output));
            if (!sameInput) {
                refusal = QStringLiteral("Its output name \"%1\" is already taken in this run by "
                                         "\"%2\".")
                              .arg(Shown(file.output), Shown(files.at(*earlier).input));
                plan.nameTaken[j] = true;
                continue;
            }
            // The same file queued twice to one output: converted again, after the first.
            plan.waitsFor[j].push_back(*earlier);
        }

        // Another queued file stands where the result would go.
        std::vector<int> others = inputsByKey.value(output.key);
        if (output.id) {
            const std::vector<int> same = inputsById.value(*output.id);
            others.insert(others.end(), same.begin(), same.end());
        }
        const auto other = std::find_if(others.begin(), others.end(), [&](int k) {
            // The file itself and other entries of the same input are not another input: replacing
            // them is what a repeat does.
            return size_t(k) != j && !inputs[size_t(k)].sameFile(input);
        });
        if (other != others.end()) {
            refusal = QStringLiteral("Its output \"%1\" would replace \"%2\", another input of "
                                     "this run.")
                          .arg(Shown(file.output), Shown(files.at(*other).input));
            // A refused file ends at once, so it must not wait on anyone.
            plan.waitsFor[j].clear();
            continue;
        }
        // Only a file that is not refused claims its output name.
        takenByKey.insert(output.key, int(j));
        if (output.id)
            takenById.insert(*output.id, int(j));
    }
    return plan;
}

ConversionScheduler::ConversionScheduler(const ToolPaths& tools, const QList<QueuedFile>& files,
                                         int jobs, SlotRelease release, QObject* parent)
    : QObject(parent)
    , tools_(tools)
    , jobs_(std::clamp(jobs, 1, kMaxJobs))
    , release_(release)
{
    const RunPlan plan = PlanRun(files);
    files_.resize(size_t(files.size()));
    for (size_t i = 0; i < files_.size(); ++i) {
        Entry& entry = files_[i];
        entry.file = files.at(qsizetype(i));
        entry.refusal = plan.refusals[i];
        // Waits always point at lower indices, since a name is only claimed by an earlier file, so
        // dependents always point forward.
        entry.waitingFor = int(plan.waitsFor[i].size());
        for (const int before : plan.waitsFor[i])
            files_[size_t(before)].dependents.push_back(int(i));
        if (entry.waitingFor == 0)
            ready_.insert(int(i));
    }
}

ConversionScheduler::~ConversionScheduler() = default;

void ConversionScheduler::start()
{
    // Queued, so that signals connected right after start() still see every file, even refused
    // ones that end at once.
    QMetaObject::invokeMethod(
        this, [this] { fill(); }, Qt::QueuedConnection);
}

void ConversionScheduler::stop()
{
    if (stopping_ || over_)
        return;
    stopping_ = true;
    // Files not yet started never start; ended_ then stays below the count, so maybeEnd reports
    // stopped rather than finished.
    ready_.clear();
    // Copied, since a file that stops at once leaves running_ at once.
    const auto running = running_;
    for (const auto& [index, job] : running)
        job->stop();
    // With nothing running, stopped follows at once.
    maybeEnd();
}

void ConversionScheduler::fill()
{
    // Files that end at once (a missing input) call back in here; the loop below sees to what
    // they changed.
    if (filling_)
        return;
    // While set, maybeEnd holds back and nested calls from a file that ends inside startFile
    // return at once; the loop here picks up the slots and ready files they changed.
    filling_ = true;
    while (!stopping_ && slotsInUse_ < jobs_ && !ready_.empty()) {
        const int index = *ready_.begin();
        ready_.erase(ready_.begin());
        startFile(index);
    }
    filling_ = false;
    maybeEnd();
}

void ConversionScheduler::startFile(int index)
{
    Entry& entry = files_[size_t(index)];
    // A refused file takes no slot and reports its start and its failure straight away.
    if (!entry.refusal.isEmpty()) {
        emit fileStarted(index, entry.file.input);
        return fileDone(index, FailedOutcome(entry.file.input, entry.file.output,
                                             entry.file.bitrate, entry.refusal));
    }
    // The slot is counted before the job starts, since the job may end before start() returns.
    entry.holdsSlot = true;
    ++slotsInUse_;
    emit fileStarted(index, entry.file.input);
    auto* job = new FileJob(entry.file, tools_, this);
    running_[index] = job;
    connect(job, &FileJob::phaseChanged, this,
            [this, index](FilePhase phase) { emit filePhase(index, phase); });
    // With AtItsEnd the slot is only given back in fileDone.
    if (release_ == SlotRelease::AfterEncoding)
        connect(job, &FileJob::encoderEnded, this, [this, index] { freeSlot(index); });
    connect(job, &FileJob::finished, this,
            [this, index](const FileOutcome& outcome) { fileDone(index, outcome); });
    job->start();
}

void ConversionScheduler::freeSlot(int index)
{
    Entry& entry = files_[size_t(index)];
    // A slot already given back, by freeSlot or by fileDone, is never given back twice.
    if (!entry.holdsSlot)
        return;
    entry.holdsSlot = false;
    --slotsInUse_;
    fill();
}

void ConversionScheduler::fileDone(int index, const FileOutcome& outcome)
{
    Entry& entry = files_[size_t(index)];
    // A file's outcome is counted once only, whatever calls come after it.
    if (entry.ended)
        return;
    entry.ended = true;
    if (const auto job = running_.find(index); job != running_.end()) {
        // Its signal is still being delivered: it goes once that has returned.
        job->second->deleteLater();
        running_.erase(job);
    }
    // Under AfterEncoding the slot may already have gone back at the encoder's end.
    if (entry.holdsSlot) {
        entry.holdsSlot = false;
        --slotsInUse_;
    }
    ++ended_;
    ++totals_.attempted;
    if (outcome.converted) {
        ++totals_.converted;
        ++totals_.routes[outcome.route];
    } else if (outcome.stopped) {
        ++totals_.stopped;
    } else {
        totals_.failures << outcome;
    }
    for (const int later : entry.dependents) {
        // The count drops even while stopping, but a file whose waits are over starts only when no
        // stop was asked for.
        if (--files_[size_t(later)].waitingFor == 0 && !stopping_)
            ready_.insert(later);
    }
    // Listeners hear this end before fill starts the next file.
    emit fileFinished(index, outcome);
    fill();
}

void ConversionScheduler::maybeEnd()
{
    // The run is over only once no job remains, and not in the middle of fill, whose last step
    // calls this again.
    if (over_ || filling_ || !running_.empty())
        return;
    if (stopping_) {
        over_ = true;
        emit stopped(totals_);
    } else if (ended_ == int(files_.size())) {
        over_ = true;
        emit finished(totals_);
    }
}

} // namespace brackenhue
