/*
 * Maps typed setting keys onto two stores: a QSettings file under the maker's and product's names,
 * and an in-memory hash. Settings turns each key into its Latin-1 name and each flag into "True"
 * or "False" text, then calls the subclass's read and write.
 */
#include "settings/Settings.h"

#include "shared/AppInfo.h"

#include <QSettings>

namespace brackenhue {
namespace {

constexpr char kTrue[] = "True";
constexpr char kFalse[] = "False";

QSettings Store()
{
    // A new QSettings object is made for every read and write, so nothing is held between calls.
    return QSettings(QString::fromLatin1(kMakerName), QString::fromLatin1(kProductName));
}

} // namespace

QString Settings::text(setting::Key key, const QString& fallback) const
{
    return read(QString::fromLatin1(key.name)).value_or(fallback);
}

bool Settings::flag(setting::Key key, bool fallback) const
{
    const auto stored = read(QString::fromLatin1(key.name));
    // Any stored text other than "False" reads as true, so "false" and "0" both give true.
    return stored ? *stored != QLatin1String(kFalse) : fallback;
}

void Settings::setText(setting::Key key, const QString& value)
{
    write(QString::fromLatin1(key.name), value);
}

void Settings::setFlag(setting::Key key, bool value)
{
    setText(key, QString::fromLatin1(value ? kTrue : kFalse));
}

std::optional<QString> StoredSettings::read(const QString& key) const
{
    const QVariant value = Store().value(key);
    // A key that was never written gives an invalid value here, which lets text() use its
    // fallback.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void StoredSettings::write(const QString& key, const QString& value)
{
    QSettings store = Store();
    // Handlers write what their controls show, often the value just read from here: rewriting
    // the file (and waiting for the disk) for an unchanged value buys nothing.
    if (const QVariant stored = store.value(key); stored.isValid() && stored.toString() == value)
        return;
    store.setValue(key, value);
    // sync() writes the file now rather than at some later point.
    store.sync();
}

std::optional<QString> MemorySettings::read(const QString& key) const
{
    const auto found = values_.constFind(key);
    if (found == values_.constEnd())
        return std::nullopt;
    return *found;
}

void MemorySettings::write(const QString& key, const QString& value)
{
    // insert replaces any earlier value under the same key.
    values_.insert(key, value);
}

} // namespace brackenhue
