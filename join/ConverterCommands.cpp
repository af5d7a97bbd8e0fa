/*
 * Builds the paths the converter toolkit takes up below the temporary folder and puts together the
 * install and join command lines from them. Each path is plain text joined onto tempFolder, with
 * no check that it exists. Quoted wraps each path so the command-line splitter keeps it as one
 * argument, and the pieces InputArgument returns are meant to be joined into the inputs string
 * handed to JoinCommandLine.
 */
#include "ConverterCommands.h"

namespace converter {

QString ArchiveFile(const QString& tempFolder) {
    return tempFolder + QLatin1String("/calibre.zip");
}

QString LockFile(const QString& tempFolder) { return tempFolder + QLatin1String("/calibre.lock"); }

QString DeploymentFolder(const QString& tempFolder) {
    return tempFolder + QLatin1String("/calibre");
}

QString Installer(const QString& tempFolder) {
    return tempFolder + QLatin1String("/calibre/calibre-customize.exe");
}

QString PluginArchive(const QString& tempFolder) {
    return tempFolder + QLatin1String("/calibre/EpubMerge.zip");
}

QString JoinTool(const QString& tempFolder) {
    return tempFolder + QLatin1String("/calibre/calibre-debug.exe");
}

QString Quoted(const QString& text) {
    // A double quote is legal in a Linux file name; the splitter's literal form
    // keeps it inside the one argument.
    QString inner = text;
    // Worked case: a"b becomes a"""b inside the outer quotes, giving "a"""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString InstallCommandLine(const QString& tempFolder) {
    return Quoted(Installer(tempFolder)) + QLatin1String(" -a ") +
           Quoted(PluginArchive(tempFolder));
}

QString JoinCommandLine(const QString& tempFolder, const QString& outputPath,
                        const QString& inputArguments) {
    return Quoted(JoinTool(tempFolder)) + QLatin1String(" --run-plugin EpubMerge -- --output=") +
           Quoted(outputPath) + QLatin1Char(' ') + inputArguments;
}

QString InputArgument(const QString& path) { return Quoted(path) + QLatin1Char(' '); }

QString OutputPath(const QString& folderText) {
    // Both "/home/u/" and "/home/u" give "/home/u/joined.epub", so the separator is never doubled
    // or left out.
    if (folderText.endsWith(QLatin1Char('/'))) return folderText + QLatin1String("joined.epub");
    return folderText + QLatin1String("/joined.epub");
}

QString FileNameFromPath(const QString& path) {
    // lastIndexOf returns -1 when there is no separator, so mid(0) gives the whole text;
    // "a/b.epub" gives "b.epub".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace converter
