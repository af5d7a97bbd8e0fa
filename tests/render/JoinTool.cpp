// The engine's join as the EpubMerge command runs it, for the rendering
// test: it joins an EPUB 3 book and an EPUB 2 book so that every content
// document of the second is upgraded on the real path (the copier, its
// stylesheet rewrite and the document upgrade) before it is rendered.
#include <iostream>

#include "EpubMerger.h"

int main(int argc, char** argv) { return epubmerge::RunCommand(argc, argv, std::cout, std::cerr); }
