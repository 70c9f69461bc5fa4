/*
 * Draws the grid's page as text, one character per cell, read from each cell's current text rather
 * than the stored image, so a typed byte shows at once. Rows are placed level with the grid's
 * cells and share the editor's red and yellow marks. Any editor refresh, edit change or cell text
 * change triggers a repaint.
 */
#include "asciicolumn.h"

#include "basicutilities.h"
#include "datagrid.h"
#include "imageeditor.h"
#include "uifonts.h"

#include <QLineEdit>
#include <QPainter>

AsciiColumn::AsciiColumn(ImageEditor& editor, DataGrid& grid, QWidget* parent)
    : QGroupBox(QStringLiteral("ASCII"), parent), editor_(editor), grid_(grid)
{
    setObjectName(QStringLiteral("asciicolumn"));
    setFont(ui_font::msSansSerif());
    setToolTip(QStringLiteral(
        "The page shown as text: printable ASCII characters as they are, \".\" for any other "
        "byte. Red and yellow mean what they mean in the grid. Read-only."));
    const auto repaint = [this] { update(); };
    connect(&editor_, &ImageEditor::refreshed, this, repaint);
    connect(&editor_, &ImageEditor::editsChanged, this, repaint);
    // One connection per cell, so each keystroke in any cell repaints the column.
    for (int i = 0; i < ImageEditor::kCells; ++i)
        connect(grid_.eedata(i), &QLineEdit::textChanged, this, repaint);
}

QChar AsciiColumn::character(int i) const
{
    const QLineEdit* cell = grid_.eedata(i);
    // A disabled cell lies outside the device.
    if (!cell->isEnabled()) return QChar(u' ');
    // As the cell would store it: the last two characters, hexadecimal digits only.
    const QString shown = (QStringLiteral("00") + cell->text()).right(2);
    return ImageEditor::asciiOf(static_cast<quint8>(util::hex_value(shown)));
}

QString AsciiColumn::rowText(int r) const
{
    QString text;
    for (int c = 0; c < 16; ++c) text += character(r * 16 + c);
    return text;
}

QRect AsciiColumn::rowRect(int r) const
{
    const QLineEdit* first = grid_.eedata(r * 16);
    // Mapped through the shared window, since the grid's cell is no child of this column; only its
    // y is used.
    const QPoint top = mapFrom(window(), first->mapTo(window(), QPoint(0, 0)));
    // 'M' is taken as the width of every character of the font, so the sixteen boxes fill the row
    // exactly.
    const int charWidth = QFontMetrics(ui_font::consolas(12, true)).horizontalAdvance(u'M');
    const int width = 16 * charWidth;
    return QRect((this->width() - width) / 2, top.y(), width, first->height());
}

void AsciiColumn::paintEvent(QPaintEvent* event)
{
    QGroupBox::paintEvent(event);
    QPainter painter(this);
    const QFont font = ui_font::consolas(12, true);
    painter.setFont(font);
    const int charWidth = QFontMetrics(font).horizontalAdvance(u'M');
    for (int r = 0; r < ImageEditor::kRows; ++r) {
        const QRect row = rowRect(r);
        for (int c = 0; c < 16; ++c) {
            const int i = r * 16 + c;
            const QRect box(row.left() + c * charWidth, row.top(), charWidth, row.height());
            // The yellow goes down first so the character is drawn over it.
            if (editor_.cellEdited(i)) painter.fillRect(box, DataGrid::editedColour());
            painter.setPen(editor_.cellRed(i) ? QColor(255, 0, 0)
                                              : palette().color(QPalette::Text));
            painter.drawText(box, Qt::AlignCenter, QString(character(i)));
        }
    }
}
