#include "ToolkitBundle.h"

#include <QFile>
#include <mutex>

// Q_INIT_RESOURCE names a function at global scope, so it cannot be called
// from inside a namespace.
static void RegisterToolkitBundleResource() { Q_INIT_RESOURCE(toolkit_bundle); }

QString ToolkitBundlePath() { return QStringLiteral(":/CUSTOM/101"); }

void InitToolkitBundle() {
    static std::once_flag once;
    std::call_once(once, RegisterToolkitBundleResource);
}

QByteArray LoadToolkitBundle() {
    InitToolkitBundle();
    QFile file(ToolkitBundlePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}
