#pragma once
// The EEPROM image with its chip copy, the selected device, the page shown, and the texts and
// colours of the 16 x 16 grid computed from them. Needs no widgets: the grid repaints from
// the cell queries whenever refreshed() is emitted, and the window binds its "Errors" box to
// errorsText().
//
// Bytes typed into the grid count as agreeing with the chip (they are stored into both arrays),
// so they are never red; they are kept apart as edits until something settles them: the Write
// that took them to the chip, the Read that replaced them, a loaded file or a clear.

#include "devicecatalogue.h"
#include "imagebytes.h"
#include "verifyresult.h"

#include <QObject>
#include <QString>
#include <array>

class ImageEditor : public QObject {
    Q_OBJECT
public:
    static constexpr int kCells = 256;
    static constexpr int kRows = 16;
    static constexpr int kPageBytes = 256;

    explicit ImageEditor(QObject* parent = nullptr);

    ImageBytes& image() { return image_; }
    const ImageBytes& image() const { return image_; }
    ImageBytes& chipCopy() { return chip_copy_; }
    const ImageBytes& chipCopy() const { return chip_copy_; }

    //! Bytes of the selected device; 0 until a device is selected.
    int device_size() const { return device_size_; }
    //! The selected device; nullptr until one is selected.
    const DeviceInfo* device() const { return device_; }

    int page() const { return page_; }
    int pageMax() const { return page_max_; }
    //! Shows another page (clamped to 0..pageMax()); a change repaints through refresh_data().
    void setPage(int page);

    //! The device list's choice: on a catalogue match (after lower-casing) sets the page range,
    //! page 0 and the device size; in every case repaints. Bytes beyond the size are kept.
    bool selectDevice(const QString& listText);

    //! Erases all entries of both arrays to 0xFF, shows page 0, repaints.
    void buffer_clear();
    //! Copies the whole image into the chip copy, so no byte counts as differing; repaints.
    void buffer_sync();
    //! Recomputes the shown page's cells and row labels, then emits refreshed(). Until a
    //! whole-device count is set, adds the red cells it paints to the error counter.
    void refresh_data();

    //! The error counter becomes the number of bytes of the device where image and chip copy
    //! differ, and stays that number from now on: repaints no longer add to it, a stored cell
    //! moves it by one, and a clear, a sync or another device sets it anew. Set after Read,
    //! Verify and Load, which judge the whole device.
    void countWholeDevice();
    bool wholeDeviceCount() const { return whole_device_count_; }

    QString cellText(int i) const { return cell_text_.at(i); }
    bool cellRed(int i) const { return cell_red_.at(i); }
    bool cellEnabled(int i) const { return cell_enabled_.at(i); }
    QString rowLabel(int r) const { return row_label_.at(r); }

    //! Stores what cell i holds: the last two characters of "00" + text, read as hexadecimal
    //! (other characters ignored), go into image and chip copy at page * 256 + i. Returns the
    //! text the cell shows afterwards. A cell outside the device stores nothing. No repaint;
    //! a whole-device count goes down by one when a differing byte now agrees.
    QString storeCell(int i, const QString& text);
    //! Where Enter in cell i moves the focus: the next cell, or cell 0 after the last cell of
    //! the page or of the device.
    int nextFocusCell(int i) const;

    QString errorsText() const { return errors_text_; }
    void setErrorsText(const QString& text);

    //! Bytes of the selected device where image and chip copy differ, over all its pages.
    int countDifferences() const;

    //! Whether cell i of the page shown holds a byte typed or pasted and not yet settled.
    bool cellEdited(int i) const;
    //! Such bytes of the selected device, over all its pages.
    int editedCount() const;
    //! Length bytes from address on are no longer edits: written to the chip, or replaced by
    //! what the chip holds.
    void settleEdits(int address, int length);
    //! No byte is an edit any more: the whole image was replaced.
    void settleEdits();

    //! What the text column shows for a byte: printable ASCII as itself, "." otherwise.
    static QChar asciiOf(quint8 byte);

    //! The result of the last Verify while it stands. It is dropped (judged false) by every
    //! change of the image or the chip copy through the editor: a clear, a sync, a device
    //! pick, a stored cell that changes a byte; and by the next transfer.
    const VerifyResult& verifyResult() const { return verify_result_; }
    void setVerifyResult(const VerifyResult& result);
    void dropVerifyResult();

signals:
    void refreshed();
    void pageRangeChanged(int max);
    void pageChanged(int page);
    void errorsTextChanged(const QString& text);
    void verifyResultChanged();
    //! A byte became an edit or edits were settled.
    void editsChanged();

private:
    bool movePage(int page);  //!< sets the page without repainting; true when it changed
    //! With a whole-device count: the counter moved by delta, never below 0.
    void moveWholeDeviceCount(int delta);

    ImageBytes image_{};
    ImageBytes chip_copy_{};
    int device_size_ = 0;
    const DeviceInfo* device_ = nullptr;
    int page_ = 0;
    int page_max_ = 0;
    QString errors_text_ = QStringLiteral("0");  //!< the "Errors" counter
    //! errors_text_ counts the differing bytes of the whole device and follows every change
    bool whole_device_count_ = false;
    VerifyResult verify_result_;
    //! Per image entry: typed or pasted since the last Write, Read, Load or Clear of it.
    std::array<bool, kImageEntries> edited_{};

    std::array<QString, kCells> cell_text_;
    std::array<bool, kCells> cell_red_{};
    std::array<bool, kCells> cell_enabled_{};
    std::array<QString, kRows> row_label_;
};
