#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace brackenhue {

// The program's remembered values: named texts per user. The window reads each value when it
// needs it and writes it the moment its control changes.
namespace setting {
// A setting's name in the store. A type of its own, so a name can never be taken for a value.
struct Key {
    const char* name;
};
inline constexpr Key kOutputFolder{"Output Folder"};
inline constexpr Key kBitrate{"kbps"};
inline constexpr Key kLastFolderDot{"LastFolderDot"};
inline constexpr Key kLastFolder{"LastFolder"};
inline constexpr Key kExtension{"Extension"};
inline constexpr Key kSnapshot{"Snapshot"};
inline constexpr Key kLossless{"Lossless"};
inline constexpr Key kWindowSize{"WindowSize"}; // "WIDTHxHEIGHT" in pixels
} // namespace setting

// The store behind the settings, with typed accessors. Values are texts; a flag is stored as
// "True" or "False", and reads as false only when it is "False".
class Settings {
public:
    virtual ~Settings() = default;

    // The stored text, unchanged, or the fallback when the key was never written. The fallback
    // is not written back.
    QString text(setting::Key key, const QString& fallback) const;
    // A character literal as the fallback would quietly convert to a flag: not allowed.
    QString text(setting::Key key, const char* fallback) const = delete;
    bool flag(setting::Key key, bool fallback) const;

    // Stores the value, replacing any earlier one, and flushes it at once.
    void setText(setting::Key key, const QString& value);
    void setFlag(setting::Key key, bool value);

protected:
    virtual std::optional<QString> read(const QString& key) const = 0;
    virtual void write(const QString& key, const QString& value) = 0;
};

// The settings of this user on this machine, kept under the maker's and the product's names
// (~/.config/Vellumark/Brackenhue.conf). Every read goes to the store and every write is
// flushed, so two copies of the program see each other's last write.
class StoredSettings final : public Settings {
protected:
    std::optional<QString> read(const QString& key) const override;
    void write(const QString& key, const QString& value) override;
};

// Settings that live only as long as the object; for tests.
class MemorySettings final : public Settings {
public:
    bool contains(setting::Key key) const
    {
        return values_.contains(QString::fromLatin1(key.name));
    }

protected:
    std::optional<QString> read(const QString& key) const override;
    void write(const QString& key, const QString& value) override;

private:
    QHash<QString, QString> values_;
};

} // namespace brackenhue
