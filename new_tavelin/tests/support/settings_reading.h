// A settings file read the way the application reads it, to judge what the scripts write there.
// QSettings parses an INI file one section at a time, as lookups need them: a lookup parses only
// the last section that sorts at or before its key (never the general one), and a spelling of the
// key in a section parsed later overrides the one read first. So the key is looked up first in a
// QSettings of its own, as the application does; then every section is parsed. And so again after
// each save of another key through QSettings, which writes every key anew in its own spelling.
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <string>
#include <vector>

namespace tav::test {

// A value as QDebug shows it, with its type.
inline std::string shownSetting(const QVariant& value)
{
    return QDebug::toString(value).toStdString();
}

struct SettingsReading {
    std::string first;  // the key, looked up first
    // Then every setting, by the name value() looks it up under: spellings with more slashes
    // than it needs read as that one key.
    std::map<std::string, std::string> all;
    QSettings::Status status = QSettings::NoError;
};

inline bool operator==(const SettingsReading& a, const SettingsReading& b)
{
    return a.first == b.first && a.all == b.all && a.status == b.status;
}

inline bool operator!=(const SettingsReading& a, const SettingsReading& b)
{
    return !(a == b);
}

inline QByteArray wholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file at path as it is, then after each save of another key until a save leaves the file as
// it was; a reading the same as the one before is left out (a save may only reorder sections, or
// take one slash off a name that reads the same with it). QSettings keeps what it read or wrote of a path for its next object there, so each
// reading is of a copy under a name of its own, removed afterwards.
inline std::vector<SettingsReading> readAsApplication(const QString& path, const QString& key)
{
    static int copies = 0;
    std::vector<SettingsReading> readings;
    QByteArray bytes = wholeFile(path);
    // Each save moves a key spelled with leading slashes by one slash.
    for (qsizetype saves = 0; saves <= bytes.size() + 1; ++saves) {
        const QString copy = path + ".read" + QString::number(copies++);
        {
            QFile file(copy);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                qFatal("cannot write %s", qPrintable(copy));
            }
        }
        {
            QSettings settings(copy, QSettings::IniFormat);
            SettingsReading reading;
            reading.first = shownSetting(settings.value(key));
            for (const QString& name : settings.allKeys()) {
                const QString lookedUp = name.split(u'/', Qt::SkipEmptyParts).join(u'/');
                if (!lookedUp.isEmpty()) {
                    reading.all[lookedUp.toStdString()] = shownSetting(settings.value(name));
                }
            }
            reading.status = settings.status();
            if (readings.empty() || readings.back() != reading) {
                readings.push_back(reading);
            }
            settings.setValue(QStringLiteral("saved_by/qsettings"), true);
            settings.sync();
        }
        const QByteArray saved = wholeFile(copy);
        QFile::remove(copy);
        if (saved == bytes) {
            break;
        }
        bytes = saved;
    }
    return readings;
}

// The readings of a file as they should be once key holds value, the key looked up first or not.
inline std::vector<SettingsReading> withSetting(const std::vector<SettingsReading>& readings, const QString& key,
                                                const QVariant& value, bool lookedUpFirst)
{
    std::vector<SettingsReading> expected;
    for (SettingsReading reading : readings) {
        reading.all[key.toStdString()] = shownSetting(value);
        if (lookedUpFirst) {
            reading.first = shownSetting(value);
        }
        if (expected.empty() || expected.back() != reading) {
            expected.push_back(reading);
        }
    }
    return expected;
}

}  // namespace tav::test
