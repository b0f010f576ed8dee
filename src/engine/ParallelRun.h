#pragma once

#include "engine/Conversion.h"
#include "engine/Tools.h"
#include "shared/ErrorReport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <set>
#include <vector>

namespace brackenhue {

// One file of a run: what to read, where the result goes and at which rate.
struct QueuedFile {
    QString input;   // an absolute path
    QString output;  // the result's final path
    QString bitrate; // kbit/s for SoX; empty to take the input's own rate, as FFmpeg reports it
    bool lossless = false; // with an empty bit rate: keep the frames when the file allows it
};

// What a run came to once every file has had its turn.
struct RunTotals {
    int attempted = 0;
    int converted = 0;
    QList<FileOutcome> failures; // in the order they ended
    std::map<Route, int> routes; // converted files by the route they took
};

// Converts a list of files, up to a number of them at once. Nothing here waits on a thread of
// its own: every tool runs asynchronously and its end starts the next step.
//
// Files start in list order whenever a slot is free. A file holds its slot while its tools
// work and frees it as soon as its encoder has ended, so checking and placing one result go on
// beside the next file's encoding. Two files that touch one path (the output of one is the
// output or the input of the other) never run at the same time: the later waits until the
// earlier has ended, so the results are always those of converting one file after another.
class ParallelRun final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxJobs = 64;

    // tools must be ready; jobs is clamped to 1..kMaxJobs. Failures of a bit-rate probe go to
    // the reporter.
    ParallelRun(const ToolPaths& tools, const QList<QueuedFile>& files, int jobs,
                ErrorReporter& reporter, QObject* parent = nullptr);
    ~ParallelRun() override;

    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // Starts the run on the next turn of the event loop; finished() follows once every file
    // has ended.
    void start();

    // Stops every running tool and removes every scratch file; no file starts after this and
    // no outcome is told. stopped() follows once nothing of the run is left working.
    void stop();

    // How many files hold a slot now.
    int slotsInUse() const { return slotsInUse_; }

signals:
    // index counts from 0 in the order of the files given.
    void fileStarted(int index, const QString& input);
    void fileFinished(int index, const brackenhue::FileOutcome& outcome);
    void finished(const brackenhue::RunTotals& totals);
    void stopped();

private:
    struct Job {
        QueuedFile file;
        int waitingFor = 0;          // earlier files sharing a path with this one, not yet ended
        std::vector<int> dependents; // later files waiting for this one
        bool holdsSlot = false;
        bool ended = false;
        QPointer<QObject> context; // owns the file's tools while it runs
    };

    void orderSharedPaths();
    void fill();
    void startFile(int index);
    void probe(int index);
    void convert(int index, const QString& bitrate);
    void freeSlot(int index);
    void fileDone(int index, const FileOutcome& outcome);

    ToolPaths tools_;
    ErrorReporter& reporter_;
    int jobs_ = 1;
    std::vector<Job> files_;
    std::set<int> ready_; // files free to start, lowest first
    int slotsInUse_ = 0;
    int ended_ = 0;
    bool filling_ = false;
    bool stopping_ = false;
    bool over_ = false;
    RunTotals totals_;
};

} // namespace brackenhue
