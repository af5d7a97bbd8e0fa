#pragma once

#include <QString>

// The converter's two command lines and the paths they name. The deployment
// folder lies below the temporary folder T; paths use "/" between names.
namespace converter {

// T + "/calibre.zip": where the carried archive is written before unpacking.
QString ArchiveFile(const QString& tempFolder);
// T + "/calibre.lock": held by the run whose turn it is to deploy.
QString LockFile(const QString& tempFolder);
// T + "/calibre": the unpacked toolkit.
QString DeploymentFolder(const QString& tempFolder);
// T + "/calibre/calibre-customize.exe": the plug-in installer.
QString Installer(const QString& tempFolder);
// T + "/calibre/EpubMerge.zip": the plug-in archive.
QString PluginArchive(const QString& tempFolder);
// T + "/calibre/calibre-debug.exe": the join tool.
QString JoinTool(const QString& tempFolder);

// The text in double quotes, as the command-line splitter reads it back as one
// argument: a double quote inside is written as three.
QString Quoted(const QString& text);

// "<installer>" -a "<plug-in archive>"
QString InstallCommandLine(const QString& tempFolder);

// "<join tool>" --run-plugin EpubMerge -- --output="<output path>" <inputs>, where
// inputs is the trimmed string of quoted input paths.
QString JoinCommandLine(const QString& tempFolder, const QString& outputPath,
                        const QString& inputArguments);

// One input path as it is appended to the input argument string: quoted, then a blank.
QString InputArgument(const QString& path);

// The output folder text followed by "joined.epub"; a separator is put between
// them when the text does not end in one, so a typed folder is never misread
// as a name prefix.
QString OutputPath(const QString& folderText);

// The text after the last separator of path; the whole text when it has none.
QString FileNameFromPath(const QString& path);

}  // namespace converter
