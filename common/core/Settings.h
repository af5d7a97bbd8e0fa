#pragma once

#include <QString>

// The per-user settings store: texts addressed by application, section and
// value name. Nothing is cached; every call reads or writes the file anew, and
// every write is flushed at once because the program may end at any moment.
namespace settings {

inline constexpr const char* kApplication = "Quillfen";
inline constexpr const char* kSection = "Foliobind";

// The stored text, or the default when the value (or its section) is missing.
// A stored empty text comes back empty.
QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue);
// Stores the text, replacing an earlier one; raises AppError when it cannot be written.
void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value);

// The program's own values: application "Quillfen", section "Foliobind".
QString GetProgramSetting(const QString& key, const QString& defaultValue);
void SaveProgramSetting(const QString& key, const QString& value);

// The file that holds one application's values.
QString StoreFile(const QString& application);

}  // namespace settings
