#pragma once

#include <QPoint>
#include <QString>
#include <QTreeWidget>

// The ordered list of input books, held by the list control alone. Entries are
// addressed by position, 1 to Count(); 0 means "no entry".
class FileList : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidthTwips = 6500;
    static constexpr int kTwipsPerPixel = 15;

    explicit FileList(QWidget* parent = nullptr);

    // Creates the list's one column; the load sequence does this once.
    void AddColumnHeader(const QString& text);
    void SetColumnWidthTwips(int twips);

    // Appends one entry with the text exactly as given; selects nothing, scrolls nowhere.
    void AddListEntry(const QString& text);
    // True when some entry's text equals the text exactly (case significant).
    bool ListContains(const QString& text) const;

    int Count() const;
    // The text at position i; raises AppError when i is outside 1..Count().
    QString Text(int i) const;
    void SetText(int i, const QString& text);
    // Inserts at position i (1..Count()+1); later entries move down by one.
    void Insert(int i, const QString& text);
    void Remove(int i);
    void RemoveAll();
    QStringList Texts() const;

    // Position of the selected entry, 0 when none is selected.
    int SelectedIndex() const;
    void Select(int i);
    void ScrollIntoView(int i);
    // The entry under a point of the list's viewport, 0 when none.
    int HitTest(const QPoint& viewportPoint) const;
    void GiveFocus();

private:
    void CheckIndex(int i, int upper) const;
};

// Collapses doubled separators in a joined path; a leading run of separators
// becomes exactly one ("//srv//a" gives "/srv/a", "/" stays "/").
QString NormalizeBackslashes(const QString& path);
