#pragma once

#include <QString>

namespace brackenhue {

// What the window's run needs of a progress bar: a value on a 0 to 100 scale and one line of
// caption, both readable and writable. The window backs it with its progress bar. Values above
// 100 are legal and show a full bar.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual int value() const = 0;
    virtual void setValue(int value) = 0;
};

} // namespace brackenhue
