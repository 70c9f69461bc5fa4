#pragma once
// The frame "DATA": 16 x 16 byte cells of the page shown, their row addresses and column
// headings, and the page selector. It holds no image state: it paints what ImageEditor
// computes and hands every edit and page change back to it.
//
// A cell's text is red where the image differs from the chip; its background is yellow where
// it holds a byte typed or pasted and not yet written (both may hold at once).

#include <QGroupBox>
#include <QPalette>
#include <array>
#include <functional>

class ImageEditor;
class HexCell;
class QLabel;
class QLineEdit;
class QScrollBar;

class DataGrid : public QGroupBox {
    Q_OBJECT
public:
    explicit DataGrid(ImageEditor& editor, QWidget* parent = nullptr);
    ~DataGrid() override;

    QLineEdit* eedata(int i) const;    //!< cell i: row i / 16, column i % 16
    QLabel* addr(int row) const;       //!< the row's address
    QLabel* label1(int column) const;  //!< the column heading "0".."F"
    QScrollBar* pageselect() const { return pageselect_; }

    //! The background of a cell holding a byte typed and not yet written.
    static QColor editedColour();
    //! What a cell's tooltip says about its marks; empty for a cell without any.
    static QString markTip(bool red, bool edited);

    //! Asked before a cell's text is changed or stored; while it says no, keys, pastes and drops
    //! that would change a cell are refused (editRefused()) and a cell left holds no new byte.
    //! Moving about, selecting and copying stay possible. Unset: cells may always be edited.
    void setMayEdit(std::function<bool()> mayEdit) { may_edit_ = std::move(mayEdit); }
    bool mayEdit() const { return !may_edit_ || may_edit_(); }

signals:
    //! An edit was refused: the window sounds the beep.
    void editRefused();

private:
    friend class HexCell;

    void showEditor();  //!< repaints what changed since the last repaint
    void showMarks();   //!< the colours and tooltips alone, after edits came or were settled
    void showMark(int i);
    void showPageRange();
    void cellEnter(int i);  //!< Enter: store, then move on
    void cellFocusLost(int i);

    ImageEditor& editor_;
    std::array<HexCell*, 256> cells_{};
    //! The marks each cell's palette currently shows: bit 0 red, bit 1 edited.
    std::array<quint8, 256> shown_marks_{};
    std::array<QPalette, 4> palettes_;  //!< by the same bits
    std::array<QLabel*, 16> addr_{};
    std::array<QLabel*, 16> label1_{};
    QScrollBar* pageselect_ = nullptr;
    std::function<bool()> may_edit_;
};
