#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

// Sets an environment variable (or unsets it, for nullopt) for the life of the
// object, then puts back what was there, set or not: a test that points TEMP
// or XDG_CONFIG_HOME at a folder of its own leaves the next test the process's
// own value, not a folder that has since been removed.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<QString> value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray saved_;
};
