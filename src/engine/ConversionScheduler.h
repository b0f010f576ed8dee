#pragma once

#include "engine/Conversion.h"
#include "engine/FileJob.h"
#include "engine/Tools.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <set>
#include <vector>

namespace brackenhue {

// What a run came to once every file has had its turn.
struct RunTotals {
    int attempted = 0;
    int converted = 0;
    int stopped = 0;             // files stopped before their result took its name
    QList<FileOutcome> failures; // in the order they ended; stopped files are not among them
    std::map<Route, int> routes; // converted files by the route they took
};

// How the files of one run stand to each other, decided before the first one starts.
struct RunPlan {
    // Per file: why it must not be converted in this run (its result would replace another
    // queued input, or take a name an earlier file's result takes, or undo an earlier in-place
    // exchange of the same file), or empty.
    std::vector<QString> refusals;
    // Per file: refused because an earlier file's result takes its output name.
    std::vector<bool> nameTaken;
    // Per file: the earlier files it has to wait for (the same input queued twice, written to
    // one output, is converted twice, one after the other).
    std::vector<std::vector<int>> waitsFor;
};

// Nothing the user did not ask to replace is replaced: a result takes no name that another
// queued file has as its input, or that an earlier file's result has already taken, and a file
// that this run has already replaced in place is never read again. Files are told apart by
// device and inode where they exist, so two spellings of one file are one file.
RunPlan PlanRun(const QList<QueuedFile>& files);

// Converts a list of files, up to a number of them at once; both front ends run their files
// through it. Nothing here waits on a thread of its own: every tool runs asynchronously and its
// end starts the next step.
//
// Files start in list order whenever a slot is free. A file holds its slot while its tools
// work and frees it as soon as its encoder has ended, so checking and placing one result go on
// beside the next file's encoding.
class ConversionScheduler final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxJobs = 64;

    // When a file gives its slot to the next one.
    enum class SlotRelease {
        AfterEncoding, // as soon as its SoX has ended: checking and placing go on beside
        AtItsEnd,      // once its outcome is told: files end in the order they start
    };

    // tools must be ready; jobs is clamped to 1..kMaxJobs.
    ConversionScheduler(const ToolPaths& tools, const QList<QueuedFile>& files, int jobs,
                        SlotRelease release = SlotRelease::AfterEncoding,
                        QObject* parent = nullptr);
    ~ConversionScheduler() override;

    ConversionScheduler(const ConversionScheduler&) = delete;
    ConversionScheduler& operator=(const ConversionScheduler&) = delete;

    // Starts the run on the next turn of the event loop; finished() follows once every file
    // has ended.
    void start();

    // Stops every running tool and removes every scratch file; no file starts after this.
    // Files that were under way still end with fileFinished() (a result that was already put in
    // place as converted, the others as stopped), and then stopped() follows instead of
    // finished().
    void stop();
    bool isStopping() const { return stopping_; }

    // How many files hold a slot now.
    int slotsInUse() const { return slotsInUse_; }

signals:
    // index counts from 0 in the order of the files given.
    void fileStarted(int index, const QString& input);
    void filePhase(int index, brackenhue::FilePhase phase);
    void fileFinished(int index, const brackenhue::FileOutcome& outcome);
    void finished(const brackenhue::RunTotals& totals);
    void stopped(const brackenhue::RunTotals& totals);

private:
    struct Entry {
        QueuedFile file;
        QString refusal;
        int waitingFor = 0;          // earlier files it waits for, not yet ended
        std::vector<int> dependents; // later files waiting for this one
        bool holdsSlot = false;
        bool ended = false;
    };

    void fill();
    void startFile(int index);
    void freeSlot(int index);
    void fileDone(int index, const FileOutcome& outcome);
    void maybeEnd();

    ToolPaths tools_;
    int jobs_ = 1;
    SlotRelease release_ = SlotRelease::AfterEncoding;
    std::vector<Entry> files_;
    std::set<int> ready_;             // files free to start, lowest first
    std::map<int, FileJob*> running_; // files under way
    int slotsInUse_ = 0;
    int ended_ = 0;
    bool filling_ = false;
    bool stopping_ = false;
    bool over_ = false;
    RunTotals totals_;
};

} // namespace brackenhue
