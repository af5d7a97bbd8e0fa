#pragma once

#include <QProgressBar>
#include <QString>

// The window's progress bar: a text and a value. The value is kept as given
// (the join can hand it values above 100); the display clamps it to 0..100.
class ProgressBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit ProgressBar(QWidget* parent = nullptr);

    QString Text() const { return text_; }
    void SetText(const QString& text);
    // What the bar shows: the text as given.
    QString text() const override { return text_; }
    double Value() const { return value_; }
    void SetValue(double value);

  private:
    QString text_;
    double value_ = 0;
};
