#pragma once

#include "engine/Conversion.h"
#include "engine/StopFlag.h"
#include "engine/Tools.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace brackenhue {

// One file of a run: what to read, where the result goes and at which rate.
struct QueuedFile {
    QString input;   // the file to read
    QString output;  // the result's final path
    QString bitrate; // kbit/s for SoX; empty to take the input's own rate, as FFmpeg reports it
    bool lossless = false; // with an empty bit rate: keep the frames when the file allows it
};

// What a file's conversion is doing.
enum class FilePhase {
    Swapping, // exchanging the channels inside the frames, on a thread aside
    Probing,  // FFmpeg describes the input, for its bit rate
    Encoding, // SoX decodes, exchanges and encodes
    Checking, // the encoded result is read back
    Placing,  // the checked result gets its tags and its final name, on a thread aside
};

// Takes one queued file to its outcome, by whichever route it allows: with a fixed rate SoX
// re-encodes it; keeping the input's rate, its frames are exchanged in place when the file
// allows that (and "lossless" is asked for), and otherwise FFmpeg is asked for the rate and SoX
// re-encodes at it. The same steps serve every front end.
class FileJob final : public QObject {
    Q_OBJECT
public:
    FileJob(const QueuedFile& file, const ToolPaths& tools, QObject* parent = nullptr);
    ~FileJob() override;

    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    // Starts the work; finished() follows exactly once, possibly before start() returns.
    void start();

    // Stops the file's tools and removes its scratch file. Work on a thread aside cannot be cut
    // off; it runs to its end, and whatever it did (nothing, or a result already in place) is
    // told by finished(). A file stopped before its result took its final name ends with
    // outcome.stopped.
    void stop();

    const QueuedFile& file() const { return file_; }
    FilePhase phase() const { return phase_; }

signals:
    void phaseChanged(brackenhue::FilePhase phase);
    // The file's SoX has ended, or its frames are exchanged into the scratch file: what
    // remains (checks, tags, flushing and renaming) is light work that mostly waits for the
    // disk, so a scheduler may start another file beside it.
    void encoderEnded();
    void finished(const brackenhue::FileOutcome& outcome);

private:
    void enter(FilePhase phase);
    void probe();
    void rateFromFrames(const QString& probedRate);
    void encode(const QString& bitrate);
    void end(FileOutcome outcome);
    FileOutcome failed(const QString& bitrate, const QString& reason) const;
    bool inAsideWork() const
    {
        return phase_ == FilePhase::Swapping || phase_ == FilePhase::Placing;
    }

    QueuedFile file_;
    ToolPaths tools_;
    FilePhase phase_ = FilePhase::Probing;
    // Owns the running tools: deleting it stops them and drops their callbacks.
    QPointer<QObject> workers_;
    SharedStopFlag stopRequested_;
    QString whyNotLossless_; // why the frames could not be kept, when that was tried
    QStringList garbledProbeLines_;
    bool started_ = false;
    bool ended_ = false;
};

} // namespace brackenhue
