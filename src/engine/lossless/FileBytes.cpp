#include "engine/lossless/FileBytes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brackenhue::lossless {

namespace {

// Most bytes are read once, a window at a time.
constexpr qsizetype kWindow = qsizetype(1) << 20;

} // namespace

FileBytes::FileBytes(const QString& path)
    : reader_([this](qsizetype at, qsizetype count) { return bytes(at, count); })
{
    // Not blocking on a FIFO or device; only a regular file is read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = qsizetype(status.st_size);
}

FileBytes::~FileBytes()
{
    if (fd_ >= 0)
        ::close(fd_);
}

const uchar* FileBytes::bytes(qsizetype at, qsizetype count)
{
    if (at < base_ || at + count > base_ + held_) {
        base_ = at;
        held_ = std::max(kWindow, count);
        if (qsizetype(window_.size()) < held_)
            window_.resize(std::size_t(held_));
        const qsizetype wanted = fd_ < 0 ? 0 : std::clamp<qsizetype>(size_ - at, 0, held_);
        qsizetype done = 0;
        while (done < wanted) {
            const ssize_t got =
                ::pread(fd_, window_.data() + done, std::size_t(wanted - done), off_t(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                failed_ = true;
                break;
            }
            done += got;
        }
        std::fill(window_.begin() + done, window_.begin() + held_, uchar(0));
    }
    return window_.data() + (at - base_);
}

} // namespace brackenhue::lossless
