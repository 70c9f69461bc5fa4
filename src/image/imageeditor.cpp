#include "imageeditor.h"

#include "basicutilities.h"

#include <algorithm>

namespace {

constexpr quint8 kErased = 0xFF;

// Two-digit texts of every byte value, built once: a refresh after each transfer formats
// 256 cells.
const std::array<QString, 256>& byteTexts()
{
    static const std::array<QString, 256> texts = [] {
        std::array<QString, 256> t;
        for (int v = 0; v < 256; ++v) t[v] = util::hex_fixed(v, 2);
        return t;
    }();
    return texts;
}

}  // namespace

ImageEditor::ImageEditor(QObject* parent) : QObject(parent)
{
    cell_text_.fill(QStringLiteral("FF"));
    cell_enabled_.fill(true);
    for (int r = 0; r < kRows; ++r) row_label_[r] = util::hex_fixed(r * 16, 5);
}

bool ImageEditor::movePage(int page)
{
    const int clamped = std::clamp(page, 0, page_max_);
    if (clamped == page_) return false;
    page_ = clamped;
    emit pageChanged(page_);
    return true;
}

void ImageEditor::setPage(int page)
{
    if (movePage(page)) refresh_data();
}

bool ImageEditor::selectDevice(const QString& listText)
{
    const DeviceInfo* device = findDevice(listText.toLower());
    if (device) {
        page_max_ = device->pageMax();
        emit pageRangeChanged(page_max_);
        // The page moves without its own repaint: a repaint with the old size would count
        // the red cells of a page the new device may not even have.
        movePage(0);
        device_size_ = device->size;
        device_ = device;
        if (whole_device_count_) countWholeDevice();
        dropVerifyResult();
    }
    refresh_data();
    return device != nullptr;
}

void ImageEditor::buffer_clear()
{
    image_.fill(kErased);
    chip_copy_.fill(kErased);
    settleEdits();
    movePage(0);
    if (whole_device_count_) setErrorsText(QStringLiteral("0"));
    dropVerifyResult();
    refresh_data();
}

void ImageEditor::buffer_sync()
{
    chip_copy_ = image_;
    if (whole_device_count_) setErrorsText(QStringLiteral("0"));
    dropVerifyResult();
    refresh_data();
}

void ImageEditor::refresh_data()
{
    const auto& texts = byteTexts();
    const int base = page_ * kPageBytes;
    // Cells from here on lie outside a device smaller than a page.
    const int shown = std::min(device_size_, kCells);
    int red = 0;
    for (int i = 0; i < kCells; ++i) {
        if (i < shown) {
            const int a = base + i;
            cell_enabled_[i] = true;
            cell_text_[i] = texts[image_[a]];
            cell_red_[i] = image_[a] != chip_copy_[a];
            if (cell_red_[i]) ++red;
        } else {
            cell_enabled_[i] = false;
            cell_text_[i] = QStringLiteral("--");
            cell_red_[i] = false;
        }
    }
    for (int r = 0; r < kRows; ++r) row_label_[r] = util::hex_fixed(base + r * 16, 5);
    if (red > 0 && !whole_device_count_) {
        // Whatever the box holds is read as a number (0 without a leading one) and added to.
        setErrorsText(QString::number(util::leading_number(errors_text_) + red, 'g', 15));
    }
    emit refreshed();
}

QString ImageEditor::storeCell(int i, const QString& text)
{
    if (i < 0 || i >= kCells) return text;
    // A disabled cell shows "--", which would store as 00 over a byte the device lacks.
    if (!cell_enabled_[i]) return cell_text_[i];
    const QString shown = (QStringLiteral("00") + text).right(2);
    const auto value = static_cast<quint8>(util::hex_value(shown));
    const int a = page_ * kPageBytes + i;
    if (image_[a] != chip_copy_[a]) moveWholeDeviceCount(-1);
    if (image_[a] != value || chip_copy_[a] != value) dropVerifyResult();
    // A byte stored as it was is no edit: there is nothing new to write.
    if (image_[a] != value && !edited_[a]) {
        edited_[a] = true;
        emit editsChanged();
    }
    image_[a] = value;
    chip_copy_[a] = value;
    cell_text_[i] = shown;
    return shown;
}

int ImageEditor::nextFocusCell(int i) const
{
    if (i >= kCells - 1 || i == device_size_ - 1) return 0;
    return i + 1;
}

void ImageEditor::countWholeDevice()
{
    whole_device_count_ = true;
    setErrorsText(QString::number(countDifferences()));
}

void ImageEditor::moveWholeDeviceCount(int delta)
{
    if (!whole_device_count_) return;
    // Whatever the box holds is read as a number (0 without a leading one).
    const double moved = std::max(0.0, util::leading_number(errors_text_) + delta);
    setErrorsText(QString::number(moved, 'g', 15));
}

void ImageEditor::setErrorsText(const QString& text)
{
    if (text == errors_text_) return;
    errors_text_ = text;
    emit errorsTextChanged(errors_text_);
}

int ImageEditor::countDifferences() const
{
    int count = 0;
    for (int a = 0; a < device_size_; ++a) {
        if (image_[a] != chip_copy_[a]) ++count;
    }
    return count;
}

bool ImageEditor::cellEdited(int i) const
{
    if (i < 0 || i >= kCells || i >= device_size_) return false;
    return edited_[page_ * kPageBytes + i];
}

int ImageEditor::editedCount() const
{
    return int(std::count(edited_.cbegin(), edited_.cbegin() + device_size_, true));
}

void ImageEditor::settleEdits(int address, int length)
{
    const int from = std::clamp(address, 0, kImageEntries);
    const int to = std::clamp(address + length, from, kImageEntries);
    const auto first = edited_.begin() + from;
    const auto last = edited_.begin() + to;
    if (std::find(first, last, true) == last) return;
    std::fill(first, last, false);
    emit editsChanged();
}

void ImageEditor::settleEdits() { settleEdits(0, kImageEntries); }

QChar ImageEditor::asciiOf(quint8 byte)
{
    return byte >= 0x20 && byte < 0x7F ? QChar(char16_t(byte)) : QChar(u'.');
}

void ImageEditor::setVerifyResult(const VerifyResult& result)
{
    verify_result_ = result;
    emit verifyResultChanged();
}

void ImageEditor::dropVerifyResult()
{
    if (!verify_result_.judged) return;
    verify_result_ = VerifyResult{};
    emit verifyResultChanged();
}
