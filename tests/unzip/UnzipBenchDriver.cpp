// Extracts one archive through cUnzip, for bench/unzip_bench.sh: the program
// folder is given on the command line so the library is the one just built.
#include <QCoreApplication>
#include <cstdio>

#include "AppError.h"
#include "FileSystem.h"
#include "cUnzip.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER ARCHIVE FOLDER\n", argv[0]);
        return 2;
    }
    fs_util::SetProgramFolderOverride(QString::fromLocal8Bit(argv[1]));
    try {
        cUnzip unzip;
        unzip.SetZipFile(QString::fromLocal8Bit(argv[2]));
        unzip.SetUnzipFolder(QString::fromLocal8Bit(argv[3]));
        unzip.SetUseFolderNames(true);
        unzip.SetOverwriteExisting(true);
        unzip.SetMessageLevel(1);
        return unzip.Unzip() ? 1 : 0;
    } catch (const AppError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
}
