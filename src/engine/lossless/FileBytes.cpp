/*
 * Reads and writes at fixed offsets of a file descriptor, and serves byte ranges of a regular file
 * through a window that refills on demand. FileBytes opens the file once and records its size at
 * that moment. The window reads through FileBytes::read, which notes any failure, and reader_
 * hands out the window's bytes. Bytes the file cannot supply read as zeros.
 */
#include "engine/lossless/FileBytes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue::lossless {

bool ReadAt(int fd, uchar* into, qsizetype count, qsizetype at)
{
    for (qsizetype done = 0; done < count;) {
        const ssize_t got = ::pread(fd, into + done, std::size_t(count - done), off_t(at + done));
        // An interrupted call is retried, and a short read loops on from where it stopped.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A return of 0 means the file ended first; errno 0 sets this apart from a real error.
            if (got == 0)
                errno = 0;
            return false;
        }
        done += got;
    }
    return true;
}

bool WriteAt(int fd, const uchar* bytes, qsizetype count, qsizetype at)
{
    for (qsizetype done = 0; done < count;) {
        const ssize_t wrote =
            ::pwrite(fd, bytes + done, std::size_t(count - done), off_t(at + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A write that takes zero bytes is reported as a full disk.
            if (wrote == 0)
                errno = ENOSPC;
            return false;
        }
        done += wrote;
    }
    return true;
}

FileWindow::FileWindow(qsizetype size, qsizetype capacity, qsizetype behind, Read read)
    : size_(size)
    , capacity_(capacity)
    , behind_(behind)
    , read_(std::move(read))
{
}

const uchar* FileWindow::bytes(qsizetype at, qsizetype count)
{
    // The window is refilled only when the requested range is not fully inside the bytes already
    // held.
    if (at < base_ || at + count > base_ + held_) {
        // The start is pulled back so that a full capacity still fits before the end of the file.
        // For example, with a size of 3,000,000, a capacity of 1,048,576, behind 0, and 100 bytes
        // asked for at 2,500,000, base becomes 1,951,424 and all 1,048,576 remaining bytes are
        // read.
        base_ = std::max<qsizetype>(0, std::min(at - behind_, size_ - capacity_));
        base_ = std::min(base_, at);
        const qsizetype length = std::max<qsizetype>(
            0, std::min(std::max(capacity_, at + count - base_), size_ - base_));
        // held_ can be larger than length when the request runs past the end of the file; the zero
        // fill below covers that gap.
        held_ = std::max(length, at + count - base_);
        // The buffer keeps its size from one refill to the next; only what lies past the
        // file's end (or what a failed read left) reads as zeros.
        if (qsizetype(buffer_.size()) < held_)
            buffer_.resize(std::size_t(held_));
        const qsizetype valid = length > 0 && read_(base_, buffer_.data(), length) ? length : 0;
        std::fill(buffer_.begin() + valid, buffer_.begin() + held_, uchar(0));
    }
    // The pointer is valid only until the next refill, which overwrites the buffer and may
    // reallocate it.
    return buffer_.data() + (at - base_);
}

namespace {

// Most bytes are read once, a window at a time.
constexpr qsizetype kWindow = qsizetype(1) << 20;

} // namespace

FileBytes::Opened FileBytes::Open(const QString& path)
{
    // Not blocking on a FIFO or device; only a regular file is read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A failed open returns fd -1 and size 0, so opened() is false and every read yields zeros.
    if (fd < 0)
        return {};
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {};
    }
    return {fd, qsizetype(status.st_size)};
}

FileBytes::FileBytes(const QString& path)
    : FileBytes(Open(path))
{
}

// window_ takes size_ and must therefore be declared after it. Both lambdas capture this, which
// holds only because FileBytes cannot be copied.
FileBytes::FileBytes(Opened opened)
    : fd_(opened.fd)
    , size_(opened.size)
    , window_(size_, kWindow, 0,
              [this](qsizetype at, uchar* into, qsizetype count) { return read(at, into, count); })
    , reader_([this](qsizetype at, qsizetype count) { return window_.bytes(at, count); })
{
}

FileBytes::~FileBytes()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileBytes::read(qsizetype at, uchar* into, qsizetype count)
{
    if (ReadAt(fd_, into, count, at))
        return true;
    // failed_ is never reset once set, so one bad read marks the whole walk.
    failed_ = true;
    return false;
}

} // namespace brackenhue::lossless
