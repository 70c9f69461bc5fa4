#include "datagrid.h"

#include "basicutilities.h"
#include "imageeditor.h"
#include "twips.h"
#include "uifonts.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>

namespace {

// Positions inside the frame, in twips. Cells overlap their neighbours by one pixel so
// that adjacent borders merge into a single line.
constexpr int kPitchX = 480;
constexpr int kPitchY = 420;
constexpr int kCellWidth = 495;
constexpr int kCellHeight = 435;
constexpr int kCellsLeft = 1050;
constexpr int kCellsTop = 570;
constexpr int kLabelLeft = 180;
constexpr int kLabelWidth = 780;
constexpr int kHeadingTop = 255;
constexpr int kHeadingHeight = 300;
constexpr int kScrollLeft = 8865;
constexpr int kScrollWidth = 255;
constexpr int kFrameWidth = 9375;
constexpr int kFrameHeight = 7395;

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kEdited(255, 232, 120);

constexpr quint8 kMarkRed = 1;
constexpr quint8 kMarkEdited = 2;

QPalette cellPalette(QPalette palette, quint8 marks)
{
    // The disabled group keeps the style's grey for the "--" of cells outside the device.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, marks & kMarkRed ? kRed : kBlack);
        if (marks & kMarkEdited) palette.setColor(group, QPalette::Base, kEdited);
    }
    return palette;
}

}  // namespace

// One byte cell. Typed characters (AltGr ones too) pass the hexadecimal key filter; keys
// without text (arrows, Home, Delete) and Ctrl shortcuts (copy, paste, undo) keep their
// usual editing meaning.
class HexCell : public QLineEdit {
public:
    HexCell(DataGrid* grid, int index) : QLineEdit(grid), grid_(grid), index_(index)
    {
        setMaxLength(2);
    }

protected:
    bool event(QEvent* event) override
    {
        if (wouldEdit(event) && !grid_->mayEdit()) {
            // Drags pass over without a beep; dropping is refused all the same.
            if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove)
                emit grid_->editRefused();
            event->ignore();
            return true;
        }
        return QLineEdit::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (!enter && (shortcut || event->text().isEmpty())) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        const char16_t typed = enter ? u'\r' : event->text().at(0).unicode();
        const qint16 code = typed < 0x8000 ? static_cast<qint16>(typed) : 0;
        const qint16 key = util::key_hex(code);
        if (key == 0) {
            event->accept();
            return;
        }
        if (key == 13) {
            event->accept();
            grid_->cellEnter(index_);
            return;
        }
        if (key == code) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        QKeyEvent upper(event->type(), event->key(), event->modifiers(), QString(QChar(key)),
                        event->isAutoRepeat(), static_cast<ushort>(event->count()));
        QLineEdit::keyPressEvent(&upper);
        event->setAccepted(upper.isAccepted());
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        if (movedInside(event)) {
            selectAll();
            select_on_press_ = event->reason() == Qt::MouseFocusReason;
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // The click that brought the focus would otherwise place the cursor and drop the
        // selection, and typing would no longer replace the byte.
        const bool select = select_on_press_;
        select_on_press_ = false;
        QLineEdit::mousePressEvent(event);
        if (select) selectAll();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        select_on_press_ = false;
        if (movedInside(event)) grid_->cellFocusLost(index_);
    }

private:
    // Whether event could change the cell's text: a key that types, deletes, pastes, cuts or
    // undoes, Enter (which stores), an input method's text, a drop, a middle-button paste, or
    // the context menu with its Paste and Delete.
    static bool wouldEdit(const QEvent* event)
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<const QKeyEvent*>(event);
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Backspace:
            case Qt::Key_Delete: return true;
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Escape: return false;
            default: break;
            }
            if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll))
                return false;
            return !key->text().isEmpty() || key->matches(QKeySequence::Paste)
                   || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Undo)
                   || key->matches(QKeySequence::Redo);
        }
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::ContextMenu: return true;
        case QEvent::MouseButtonRelease:
            return static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton;
        default: return false;
        }
    }

    // Switching to another window or opening a context menu is no move between controls:
    // it neither stores the cell nor reselects it.
    static bool movedInside(const QFocusEvent* event)
    {
        return event->reason() != Qt::ActiveWindowFocusReason
               && event->reason() != Qt::PopupFocusReason;
    }

    DataGrid* grid_;
    int index_;
    bool select_on_press_ = false;
};

DataGrid::DataGrid(ImageEditor& editor, QWidget* parent)
    : QGroupBox(QStringLiteral("DATA"), parent), editor_(editor)
{
    setObjectName(QStringLiteral("Frame1"));
    setFont(ui_font::msSansSerif());
    setFixedSize(twips::px(kFrameWidth), twips::px(kFrameHeight));

    const QFont cellFont = ui_font::consolas(14.25, true);
    const QFont labelFont = ui_font::consolas(9.75, true);

    // Cells are created first and in address order: that is their tab order.
    for (int i = 0; i < ImageEditor::kCells; ++i) {
        auto* cell = new HexCell(this, i);
        cell->setObjectName(QStringLiteral("eedata_%1").arg(i));
        cell->setFont(cellFont);
        cell->setAlignment(Qt::AlignCenter);
        cell->setGeometry(twips::rect(kCellsLeft + (i % 16) * kPitchX,
                                      kCellsTop + (i / 16) * kPitchY, kCellWidth, kCellHeight));
        cells_[i] = cell;
    }
    for (int r = 0; r < ImageEditor::kRows; ++r) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("addr_%1").arg(r));
        label->setFont(labelFont);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(
            twips::rect(kLabelLeft, kCellsTop + r * kPitchY, kLabelWidth, kCellHeight));
        addr_[r] = label;
    }
    for (int c = 0; c < 16; ++c) {
        auto* label = new QLabel(QString(QChar(u"0123456789ABCDEF"[c])), this);
        label->setObjectName(QStringLiteral("Label1_%1").arg(c));
        label->setFont(labelFont);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(
            twips::rect(kCellsLeft + c * kPitchX, kHeadingTop, kCellWidth, kHeadingHeight));
        label1_[c] = label;
    }
    pageselect_ = new QScrollBar(Qt::Vertical, this);
    pageselect_->setObjectName(QStringLiteral("pageselect"));
    pageselect_->setGeometry(
        twips::rect(kScrollLeft, kCellsTop, kScrollWidth, 15 * kPitchY + kCellHeight));
    pageselect_->setPageStep(1);
    // Taking the focus on a click or wheel makes the edited cell store its byte before the
    // page under it changes.
    pageselect_->setFocusPolicy(Qt::WheelFocus);

    connect(pageselect_, &QScrollBar::valueChanged, &editor_, &ImageEditor::setPage);
    connect(&editor_, &ImageEditor::pageRangeChanged, this, &DataGrid::showPageRange);
    connect(&editor_, &ImageEditor::pageChanged, this, &DataGrid::showPageRange);
    connect(&editor_, &ImageEditor::refreshed, this, &DataGrid::showEditor);

    for (quint8 marks = 0; marks < palettes_.size(); ++marks)
        palettes_[marks] = cellPalette(cells_[0]->palette(), marks);
    for (HexCell* cell : cells_) cell->setPalette(palettes_[0]);
    connect(&editor_, &ImageEditor::editsChanged, this, &DataGrid::showMarks);
    showPageRange();
    showEditor();
}

QColor DataGrid::editedColour() { return kEdited; }

QString DataGrid::markTip(bool red, bool edited)
{
    QStringList tips;
    if (edited) {
        tips << QStringLiteral("Typed here and not yet written to the chip (yellow until a "
                               "Write, Read or Load).");
    }
    if (red) tips << QStringLiteral("Differs from the chip's byte (red).");
    return tips.join(u'\n');
}

DataGrid::~DataGrid() = default;

QLineEdit* DataGrid::eedata(int i) const { return cells_.at(i); }
QLabel* DataGrid::addr(int row) const { return addr_.at(row); }
QLabel* DataGrid::label1(int column) const { return label1_.at(column); }

void DataGrid::showPageRange()
{
    // The editor owns the page; the scroll bar only mirrors it.
    const QSignalBlocker blocker(pageselect_);
    pageselect_->setRange(0, editor_.pageMax());
    pageselect_->setValue(editor_.page());
}

void DataGrid::showEditor()
{
    // Only what changed is touched: palette and enabled changes are the costly ones, and
    // most refreshes after a transfer change texts only.
    for (int i = 0; i < ImageEditor::kCells; ++i) {
        HexCell* cell = cells_[i];
        const QString text = editor_.cellText(i);
        if (cell->text() != text) cell->setText(text);
        showMark(i);
        // Disabling a focused cell moves the focus and stores it; the editor refuses
        // stores outside the device, so the "--" set above never reaches the image.
        const bool enabled = editor_.cellEnabled(i);
        if (cell->isEnabled() != enabled) cell->setEnabled(enabled);
    }
    for (int r = 0; r < ImageEditor::kRows; ++r) {
        const QString text = editor_.rowLabel(r);
        if (addr_[r]->text() != text) addr_[r]->setText(text);
    }
}

void DataGrid::showMarks()
{
    for (int i = 0; i < ImageEditor::kCells; ++i) showMark(i);
}

void DataGrid::showMark(int i)
{
    const bool red = editor_.cellRed(i);
    const bool edited = editor_.cellEdited(i);
    const quint8 marks = (red ? kMarkRed : 0) | (edited ? kMarkEdited : 0);
    if (marks == shown_marks_[i]) return;
    shown_marks_[i] = marks;
    cells_[i]->setPalette(palettes_[marks]);
    cells_[i]->setToolTip(markTip(red, edited));
}

void DataGrid::cellEnter(int i)
{
    if (!mayEdit()) return;  // refused with the key
    cells_[i]->setText(editor_.storeCell(i, cells_[i]->text()));
    cells_[editor_.nextFocusCell(i)]->setFocus(Qt::OtherFocusReason);
}

void DataGrid::cellFocusLost(int i)
{
    if (!mayEdit()) {
        // Moving through the cells stores nothing meanwhile: the cell shows the image again.
        if (cells_[i]->text() != editor_.cellText(i)) cells_[i]->setText(editor_.cellText(i));
        return;
    }
    const QString shown = editor_.storeCell(i, cells_[i]->text());
    if (cells_[i]->text() != shown) cells_[i]->setText(shown);
}
