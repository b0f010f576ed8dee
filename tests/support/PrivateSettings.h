#pragma once

#include <QSettings>
#include <QTemporaryDir>

namespace testing_support {

// Points the program's settings store at a fresh private folder for as long as it lives, so a
// test starts from an empty store and never touches the user's own settings.
class PrivateSettings {
public:
    PrivateSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

} // namespace testing_support
