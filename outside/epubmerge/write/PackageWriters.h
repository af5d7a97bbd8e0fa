#pragma once

#include <string>
#include <vector>

#include "JoinedPackage.h"

namespace epubmerge {

// Gives back the package document (OPF) of the joined book.
std::string WritePackageDocument(const JoinedPackage& package);
// Gives back the EPUB 3 navigation document of the joined book.
std::string WriteNavigationDocument(const JoinedPackage& package);
// Gives back the NCX of the joined book.
std::string WriteNcx(const JoinedPackage& package);
// Gives back META-INF/container.xml naming the package document.
std::string WriteContainer();
// Gives back META-INF/encryption.xml listing the IDPF-obfuscated entries.
std::string WriteEncryption(const std::vector<std::string>& obfuscatedEntries);

}  // namespace epubmerge
