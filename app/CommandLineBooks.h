#pragma once

#include <QString>
#include <QStringList>

class FileList;

// What the program's command line asks for: start with books in the list, or
// answer --help or --version on the terminal.
struct CommandLineBooks {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    // The books and folders named, made absolute against the current folder, in order.
    QStringList books;
    // The help text, the version line or the usage error, ready to print.
    QString text;
};

// Reads the arguments (the program's name first). Relative names are made absolute
// against currentFolder: the join makes the program folder current, so a relative
// name would later point elsewhere.
CommandLineBooks ParseCommandLine(const QStringList& arguments, const QString& currentFolder);

// Adds the books to the list exactly as a drop of those paths would: files as they
// are, folders scanned with "*.*", in order. Gives back the names that could not be
// examined (they are passed over, as a drop passes them over).
QStringList AddCommandLineBooks(FileList& list, const QStringList& books);
