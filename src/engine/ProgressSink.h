#pragma once

#include <QString>

namespace brackenhue {

// What the engine needs of a progress bar: a value on a 0 to 100 scale and one line of caption,
// both readable and writable. The window backs it with its progress bar; the command line keeps
// it in memory. Values above 100 are legal and show a full bar.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual int value() const = 0;
    virtual void setValue(int value) = 0;
};

// A sink that only remembers; for front ends without a bar.
class MemoryProgressSink final : public ProgressSink {
public:
    QString caption() const override { return caption_; }
    void setCaption(const QString& caption) override { caption_ = caption; }
    int value() const override { return value_; }
    void setValue(int value) override { value_ = value; }

private:
    QString caption_;
    int value_ = 0;
};

} // namespace brackenhue
