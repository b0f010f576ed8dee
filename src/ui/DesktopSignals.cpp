#include "ui/DesktopSignals.h"

#include "shared/AppInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace brackenhue {
namespace {

// Only a bus that is there: asking for the session bus without one would have the D-Bus
// library try to launch a bus of its own.
std::optional<QDBusConnection> SessionBus()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}

} // namespace

void ShowTaskbarProgress(std::optional<double> share)
{
    const std::optional<QDBusConnection> bus = SessionBus();
    if (!bus)
        return;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/brackenhue"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), share.value_or(0.0));
    properties.insert(QStringLiteral("progress-visible"), share.has_value());
    update << QStringLiteral("application://brackenhue.desktop") << properties;
    bus->send(update);
}

void ShowDesktopNotification(const QString& line)
{
    const std::optional<QDBusConnection> bus = SessionBus();
    if (!bus)
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QString::fromLatin1(kProductName) << 0u << QStringLiteral("brackenhue")
           << QString::fromLatin1(kProductName) << line << QStringList() << QVariantMap() << -1;
    // Sent without waiting for the answer: with no notification service the bus's error
    // reply is simply dropped.
    bus->send(notify);
}

} // namespace brackenhue
