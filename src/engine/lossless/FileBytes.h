#pragma once

#include "engine/lossless/MpegFrames.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace brackenhue::lossless {

// Reads all `count` bytes at `at` of `fd`, going on where a read is interrupted or comes short:
// false when that fails, with errno set (to 0 when the file ends first).
bool ReadAt(int fd, uchar* into, qsizetype count, qsizetype at);
// Writes all `count` bytes at `at` of `fd` in the same way: false when that fails, with errno
// set (to ENOSPC when the disk takes no more).
bool WriteAt(int fd, const uchar* bytes, qsizetype count, qsizetype at);

// A piece of a file of `size` bytes kept for one reader: where it is asked for bytes outside
// the piece, it is refilled through `read` from there on (at least `capacity` bytes, and
// `behind` bytes before, which a reader stepping back a little finds still there). What lies
// past the size, or what a failed read left, reads as zeros.
class FileWindow {
public:
    // Reads `count` bytes at `at` into `into`: false when that failed.
    using Read = std::function<bool(qsizetype at, uchar* into, qsizetype count)>;
    FileWindow(qsizetype size, qsizetype capacity, qsizetype behind, Read read);

    // Where `count` bytes from `at` can be read, until the next call.
    const uchar* bytes(qsizetype at, qsizetype count);

private:
    qsizetype size_;
    qsizetype capacity_;
    qsizetype behind_;
    Read read_;
    qsizetype base_ = 0; // where the piece starts in the file
    qsizetype held_ = 0; // how many bytes of it are good to read
    std::vector<uchar> buffer_;
};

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
    struct Opened {
        int fd = -1;
        qsizetype size = 0;
    };
    static Opened Open(const QString& path);
    explicit FileBytes(Opened opened);
    bool read(qsizetype at, uchar* into, qsizetype count);

    int fd_;
    qsizetype size_;
    bool failed_ = false;
    FileWindow window_;
    ByteReader reader_;
};

} // namespace brackenhue::lossless
