/*
 * Reads and writes the per-user INI store through QSettings, opening the file anew for each call.
 * StoreFile picks the path, and GetSetting and SaveSetting address a value as section/key. The
 * program wrappers fill in the fixed application and section.
 */
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "AppError.h"

namespace settings {

QString StoreFile(const QString& application) {
    // Read afresh each time so a test (or a user) that moves XDG_CONFIG_HOME is heard.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config: with home /home/u and application
    // "App", the file is /home/u/.config/App/App.ini.
    if (base.isEmpty()) base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1Char('/') + application + QLatin1Char('/') + application +
           QLatin1String(".ini");
}

QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    QSettings store(StoreFile(application), QSettings::IniFormat);
    const QString fullKey = section + QLatin1Char('/') + key;
    // contains() keeps a stored empty text apart from a missing one; only the missing one gets the
    // default.
    if (!store.contains(fullKey)) return defaultValue;
    return store.value(fullKey).toString();
}

void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value) {
    const QString file = StoreFile(application);
    // Creates the folder first so that a first save on a fresh account has somewhere to write.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings store(file, QSettings::IniFormat);
    store.setValue(section + QLatin1Char('/') + key, value);
    // sync() writes the file now, so status() reports the outcome of this write. A failure raises
    // number 75 (kPathAccess).
    store.sync();
    if (store.status() != QSettings::NoError)
        throw AppError(AppError::kPathAccess,
                       QStringLiteral("Could not write the setting \"%1\" to %2").arg(key, file));
}

QString GetProgramSetting(const QString& key, const QString& defaultValue) {
    return GetSetting(QString::fromLatin1(kApplication), QString::fromLatin1(kSection), key,
                      defaultValue);
}

void SaveProgramSetting(const QString& key, const QString& value) {
    SaveSetting(QString::fromLatin1(kApplication), QString::fromLatin1(kSection), key, value);
}

}  // namespace settings
