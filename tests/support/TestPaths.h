#pragma once

#include <QString>

// Where tests find what lies outside the repository and the build.
namespace test_paths {
// The corpus of real books: FOLIOBIND_CORPUS_DIR of the build (by default
// "../shared/corpus" beside the project root).
QString Corpus();
QString CorpusBook(const QString& fileName);
// The program folder of the build (the executable's folder).
QString ProgramDir();
// The toolkit's build folder.
QString ToolkitDir();
}  // namespace test_paths
