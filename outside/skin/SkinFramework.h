#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>
#include <string>

// Our skin engine. It is driven the way the program drives the vendor engine
// it stands in for: through numbered members of a dispatch interface. The skin
// file is a Qt style sheet.
//
// Members:
//   1  ApplyOptions   (read/write int)  bit 1: apply to the window's frame and children
//   2  LoadSkin       (call: path, ini) reads the style sheet; false when it cannot be read
//   3  ApplyWindow    (call: handle)    styles the top-level window with that handle
//   5  ApplyColors    (read/write bool) also restyle the palette's colours
//   10 AutoApplyNew   (read/write bool) style windows created later as well

// What the engine throws when it is driven wrongly: an unknown member or
// arguments that do not fit the member. The engine knows nothing of the program
// that drives it; the caller decides how to report this.
class SkinError : public std::runtime_error {
  public:
    explicit SkinError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class SkinFramework : public QObject {
    Q_OBJECT
  public:
    enum Member : int {
        kApplyOptions = 1,
        kLoadSkin = 2,
        kApplyWindow = 3,
        kApplyColors = 5,
        kAutoApplyNew = 10,
    };

    explicit SkinFramework(QObject* parent = nullptr);

    // Calls a method member; raises SkinError for an unknown member or bad arguments.
    QVariant Invoke(int member, const QVariantList& args);
    // Reads and writes a property member; SkinError for an unknown member.
    QVariant Get(int member) const;
    void Set(int member, const QVariant& value);

    // Every member touched, in order ("call 2", "get 1", "set 1", ...), for diagnostics.
    const QStringList& CallLog() const { return log_; }
    const QString& StyleSheet() const { return styleSheet_; }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QString styleSheet_;
    int options_ = 0;
    bool applyColors_ = false;
    bool autoApplyNew_ = false;
    QStringList log_;
};
