#pragma once

#include "engine/lossless/MpegFrames.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace brackenhue::lossless {

// A regular file read through a window of its bytes, as a ByteReader: a file of any size walked
// in constant memory. Reads reach at most as far as the size the file had when it was opened;
// what lies past that, or what a failed read left, reads as zeros, and failed() tells.
class FileBytes {
public:
    explicit FileBytes(const QString& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Whether the file was opened as a regular file.
    bool opened() const { return fd_ >= 0; }
    qsizetype size() const { return size_; }
    // Whether a read failed or came short, the file having shrunk.
    bool failed() const { return failed_; }
    // Where `count` bytes from `at` can be read, until the next call.
    const ByteReader& reader() const { return reader_; }

private:
    const uchar* bytes(qsizetype at, qsizetype count);

    int fd_ = -1;
    qsizetype size_ = 0;
    bool failed_ = false;
    std::vector<uchar> window_;
    qsizetype base_ = 0; // where the window starts in the file
    qsizetype held_ = 0; // how many bytes of it are good to read
    ByteReader reader_;
};

} // namespace brackenhue::lossless
