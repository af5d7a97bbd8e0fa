include_guard(GLOBAL)
# Tests of the sample books, the help message and the output-folder choice.
foliobind_add_test(foliobind_samplefiles_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SampleFilesTest.cpp
  LIBS foliobind_samples)
foliobind_add_test(foliobind_outputfolder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputFolderTest.cpp
  LIBS foliobind_samples)
# The shipped sample books: well-formed archives that epubcheck passes clean.
foliobind_add_test(foliobind_samplebooks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SampleBooksTest.cpp
  LIBS PkgConfig::LIBZIP)
# The books are zipped by assets/, which is added after the tests: name the target ahead.
if(EXISTS ${PROJECT_SOURCE_DIR}/assets/CMakeLists.txt)
  add_dependencies(foliobind_samplebooks_test foliobind_sample_books)
endif()
