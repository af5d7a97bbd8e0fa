#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// Reads a book the way a reading system starts: the container names the
// package document, whose spine lists the content documents in reading order.
namespace epub_spine {

// The bytes of each spine document in order; empty when the book cannot be read.
std::vector<QByteArray> SpineDocuments(const QString& epubPath);

}  // namespace epub_spine
