#pragma once

#include "cli/CommandLine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brackenhue::cli {

// One file the run is to convert, with its output decided.
struct PlannedFile {
    QString input;  // absolute
    QString output; // the result's final path
    // Set when the file fails before any tool runs (its output name is taken in this run, its
    // output folder cannot be made): why.
    std::optional<QString> failure;
};

// A PATH or a file of a folder's tree that the run leaves out, and why.
struct LeftOut {
    QByteArray path; // byte for byte
    QString reason;
};

struct InputPlan {
    QList<PlannedFile> files;
    // PATHs that cannot be converted at all (their names are not UTF-8): they count as failed.
    std::vector<LeftOut> refused;
    // Files and folders that folder walks could not take, and inputs given twice.
    std::vector<LeftOut> skipped;
    QStringList warnings; // what a folder walk reported
};

// The files to convert, in order: each PATH that names a folder gives every file of its tree
// with the extension, walked as the window's folder scan walks it; any other PATH stays as
// given. Each gets its output path (below its folder's place with --keep-tree); a file whose
// output name is already taken in the run, by an earlier file's result or by another input,
// gets a failure naming the other file. Nothing is written.
InputPlan PlanInputs(const Options& options, const QList<GivenPath>& paths);

// Makes the folders the files' outputs go into, as "mkdir -p" does (permissions 0777 less the
// umask). A file whose folder cannot be made gets that as its failure.
void CreateOutputFolders(QList<PlannedFile>& files);

} // namespace brackenhue::cli
