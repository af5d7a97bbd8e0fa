/*
 * Serves a caller that addresses it only by member number: Invoke runs the LoadSkin and
 * ApplyWindow calls, and Get and Set read and write the three option members. Each of the three
 * first logs the member it was given. LoadSkin reads a file into styleSheet_, which ApplyWindow
 * and the event filter later apply. ApplyWindow finds a top-level widget by its native handle and
 * styles it when option bit 1 is set. With AutoApplyNew set, it also installs an application-wide
 * filter that styles windows shown later.
 */
#include "SkinFramework.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

SkinFramework::SkinFramework(QObject* parent) : QObject(parent) {}

QVariant SkinFramework::Invoke(int member, const QVariantList& args) {
    log_ << QStringLiteral("call %1").arg(member);
    switch (member) {
        case kLoadSkin: {
            if (args.size() != 2)
                throw SkinError(QStringLiteral("LoadSkin takes a skin path and an ini name"));
            QFile file(args[0].toString());
            // An unreadable file gives false rather than an exception and keeps the sheet loaded
            // before.
            if (!file.open(QIODevice::ReadOnly)) return false;
            styleSheet_ = QString::fromUtf8(file.readAll());
            return true;
        }
        case kApplyWindow: {
            if (args.size() != 1) throw SkinError(QStringLiteral("ApplyWindow takes a handle"));
            // A handle that maps to no widget of this application gives null and throws.
            QWidget* window = QWidget::find(static_cast<WId>(args[0].toULongLong()));
            if (!window) throw SkinError(QStringLiteral("ApplyWindow: no window with that handle"));
            if (options_ & 1) window->setStyleSheet(styleSheet_);
            if (applyColors_) window->setAutoFillBackground(true);
            if (autoApplyNew_) qApp->installEventFilter(this);
            return {};
        }
        default:
            throw SkinError(QStringLiteral("The skin engine has no method %1").arg(member));
    }
}

QVariant SkinFramework::Get(int member) const {
    // The const_cast lets a read through a const object still be logged.
    const_cast<SkinFramework*>(this)->log_ << QStringLiteral("get %1").arg(member);
    switch (member) {
        case kApplyOptions:
            return options_;
        case kApplyColors:
            return applyColors_;
        case kAutoApplyNew:
            return autoApplyNew_;
        default:
            throw SkinError(QStringLiteral("The skin engine has no property %1").arg(member));
    }
}

void SkinFramework::Set(int member, const QVariant& value) {
    log_ << QStringLiteral("set %1").arg(member);
    switch (member) {
        case kApplyOptions:
            options_ = value.toInt();
            return;
        case kApplyColors:
            applyColors_ = value.toBool();
            return;
        case kAutoApplyNew:
            autoApplyNew_ = value.toBool();
            return;
        default:
            throw SkinError(QStringLiteral("The skin engine has no property %1").arg(member));
    }
}

bool SkinFramework::eventFilter(QObject* watched, QEvent* event) {
    // Message boxes and dialogs opened later take the skin as they appear.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Only windows without their own style sheet are touched, so a sheet set elsewhere is
        // kept.
        if (widget->isWindow() && widget->styleSheet().isEmpty() && (options_ & 1))
            widget->setStyleSheet(styleSheet_);
    }
    return QObject::eventFilter(watched, event);
}
