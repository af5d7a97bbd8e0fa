#pragma once

#include <QPushButton>

// The window's push button. Besides the usual caption it can show a picture
// above a word-wrapped caption, as the narrow Move Up and Move Down buttons do.
class PushButton : public QPushButton {
    Q_OBJECT
  public:
    explicit PushButton(const QString& caption, QWidget* parent = nullptr);

    void SetPictureAboveCaption(const QIcon& picture, QSize size);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool pictureAbove_ = false;
    QIcon picture_;
    QSize pictureSize_;
};
