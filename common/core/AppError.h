#pragma once

#include <QString>
#include <exception>
#include <string>

// The one failure type of the program: a number, a description and the source
// that raised it, as the common error report shows them.
class AppError : public std::exception {
  public:
    // Every error number the program raises, in this one table, so that no
    // subsystem defines a number of its own and every raiser agrees.
    enum Number : int {
        kInvalidCall = 5,
        kOverflow = 6,
        kOutOfMemory = 7,
        kOutOfRange = 9,
        kDivisionByZero = 11,
        kLibraryLoad = 48,
        kFileNotFound = 53,
        kPermissionDenied = 70,
        kPathAccess = 75,
        kPathNotFound = 76,
        kResourceNotFound = 326,
        kEntryPointMissing = 453,
    };

    AppError(int number, QString description, QString source = QString());

    int Number() const { return number_; }
    const QString& Description() const { return description_; }
    const QString& Source() const { return source_; }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    int number_;
    QString description_;
    QString source_;
    std::string what_;
};
