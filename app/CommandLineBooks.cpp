/*
 * Turns the program's arguments into one of four outcomes: run with a list of books, print help,
 * print the version, or report a usage error. The last three carry text that is ready to print. A
 * second function hands the books to the file list as one drop and reports which of them could not
 * be examined. The version must be supplied when building, or compilation stops.
 */
#include "CommandLineBooks.h"

#include <QCommandLineParser>
#include <QDir>

#include "FileList.h"
#include "FileSystem.h"

#ifndef FOLIOBIND_VERSION
#error "FOLIOBIND_VERSION must name the program's version"
#endif

namespace {
constexpr const char* kProgramName = "foliobind";

// The parser names the program after the running application, or a placeholder
// when it runs before one exists (as --help does, so it works without a display).
QString HelpText(const QCommandLineParser& parser) {
    QString help = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    if (help.startsWith(usage)) {
        // The word after "Usage: " is the program path the parser used, and it is swapped for the
        // fixed name, so "Usage: ./app [options]" becomes "Usage: foliobind [options]". If no
        // space follows it, the text stays as it is.
        const qsizetype end = help.indexOf(QLatin1Char(' '), usage.size());
        if (end > 0) help.replace(usage.size(), end - usage.size(), QLatin1String(kProgramName));
    }
    return help;
}
}  // namespace

CommandLineBooks ParseCommandLine(const QStringList& arguments, const QString& currentFolder) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Joins several EPUB books into one.\n"
        "The window starts with the named books in its list, in the order given: files\n"
        "as they are, folders with every file in them and in their subfolders, as when\n"
        "they are dropped onto the list."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("books"), QStringLiteral("EPUB books and folders."),
                                 QStringLiteral("[BOOK|FOLDER...]"));

    CommandLineBooks result;
    const bool parsed = parser.parse(arguments);
    // --help and --version win over anything else on the line, as users expect.
    if (parser.isSet(help)) {
        result.action = CommandLineBooks::Action::Help;
        result.text = HelpText(parser);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLineBooks::Action::Version;
        result.text = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgramName),
                                                    QStringLiteral(FOLIOBIND_VERSION));
        return result;
    }
    if (!parsed) {
        result.action = CommandLineBooks::Action::UsageError;
        result.text = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(QLatin1String(kProgramName), parser.errorText());
        return result;
    }
    const QDir base(currentFolder);
    for (const QString& name : parser.positionalArguments())
        if (!name.isEmpty()) result.books << QDir::cleanPath(base.absoluteFilePath(name));
    return result;
}

QStringList AddCommandLineBooks(FileList& list, const QStringList& books) {
    QStringList missing;
    for (const QString& path : books)
        if (fs_util::FileAttributes(path) < 0) missing << path;
    // All names reach the drop in their given order, including those just recorded as missing.
    list.DropPaths(books);
    return missing;
}
