include_guard(GLOBAL)
# The application shell's pieces outside the main window: the sample books and the
# help message, and the output-folder choice. Included from app/CMakeLists.txt.
add_library(foliobind_samples STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OutputFolder.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputFolder.h
  ${CMAKE_CURRENT_LIST_DIR}/SampleFiles.cpp ${CMAKE_CURRENT_LIST_DIR}/SampleFiles.h
)
target_include_directories(foliobind_samples PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(foliobind_samples PUBLIC foliobind_filelist foliobind_common Qt6::Widgets)
