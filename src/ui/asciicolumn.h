#pragma once
// The page shown as text, beside the grid: sixteen characters a row, one for each cell of the
// row, the byte as printable ASCII or "." otherwise. It reads the cells as they show, so a byte
// shows here as it is typed, before it is stored, just as the cell would store it. Its marks
// are the grid's: red where the chip differs, yellow behind a byte typed and not yet written.
// Read-only; its rows line up with the grid's rows.

#include <QGroupBox>

class DataGrid;
class ImageEditor;

class AsciiColumn : public QGroupBox {
    Q_OBJECT
public:
    //! editor and grid must outlive the column; grid and the column share a window.
    AsciiColumn(ImageEditor& editor, DataGrid& grid, QWidget* parent = nullptr);

    //! What cell i shows here: its byte as a character, a blank outside the device.
    QChar character(int i) const;
    //! The sixteen characters of row r.
    QString rowText(int r) const;
    //! Where row r is drawn, in the column's coordinates: level with the grid's row.
    QRect rowRect(int r) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImageEditor& editor_;
    DataGrid& grid_;
};
