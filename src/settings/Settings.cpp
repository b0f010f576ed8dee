#include "settings/Settings.h"

#include "shared/AppInfo.h"

#include <QSettings>

namespace brackenhue {
namespace {

QSettings Store()
{
    return QSettings(QString::fromLatin1(kMakerName), QString::fromLatin1(kProductName));
}

} // namespace

QString ReadSetting(const char* key, const QString& defaultValue)
{
    const QVariant value = Store().value(QString::fromLatin1(key));
    return value.isValid() ? value.toString() : defaultValue;
}

QString ReadSetting(const char* key, int defaultValue)
{
    return ReadSetting(key, QString::number(defaultValue));
}

QString ReadSetting(const char* key, bool defaultValue)
{
    return ReadSetting(key, defaultValue ? QStringLiteral("True") : QStringLiteral("False"));
}

void WriteSetting(const char* key, const QString& value)
{
    QSettings store = Store();
    store.setValue(QString::fromLatin1(key), value);
    store.sync();
}

} // namespace brackenhue
