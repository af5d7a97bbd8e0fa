/*
 * Each folder is a string fixed at build time; CorpusBook appends a slash and the file name.
 */
#include "TestPaths.h"

namespace test_paths {
QString Corpus() { return QStringLiteral(FOLIOBIND_CORPUS_DIR); }
QString CorpusBook(const QString& fileName) { return Corpus() + QLatin1Char('/') + fileName; }
QString ProgramDir() { return QStringLiteral(FOLIOBIND_PROGRAM_DIR); }
QString ToolkitDir() { return QStringLiteral(FOLIOBIND_TOOLKIT_DIR); }
}  // namespace test_paths
