#pragma once

#include <QByteArray>
#include <QString>

// The converter toolkit carried inside the program: one ZIP archive, compiled
// in as the Qt resource ":/CUSTOM/101". It holds calibre-customize.exe and
// calibre-debug.exe (with their run bits) and the plug-in archive EpubMerge.zip
// at its root.

// Gives back the resource path of the carried toolkit.
QString ToolkitBundlePath();

// Registers the resource. It lives in a static library, so nothing would pull
// it into the program unless something calls this; safe to call again.
void InitToolkitBundle();

// Gives back the whole carried archive; registers the resource first. Empty
// only when the program was built without it.
QByteArray LoadToolkitBundle();
