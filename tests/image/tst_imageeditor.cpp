/*
 * Drives an ImageEditor without a window through its device choice, page, two byte arrays and cell
 * grid, and checks every result against numbers worked out from the device catalogue. Each test
 * fills the image and the chip copy with known bytes, makes one change through the editor's public
 * calls, then reads back the page, cell text, colour, enabled state and the Errors text.
 * QSignalSpy counts the signals each step emits. Most tests choose a device first, because until
 * then the size is 0 and every cell lies outside it. Each table-driven slot reads its rows from
 * the matching _data function.
 */
#include "devicecatalogue.h"
#include "imageeditor.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Every byte depends on its address, so a page or block mistake shows as a wrong value.
void fillByAddress(ImageBytes& bytes, int salt = 0)
{
    // Adding a >> 8 makes the same offset differ from page to page: address 1 holds 0x07 and
    // address 257 holds (1799 + 1) & 0xFF = 0x08. A different salt changes every byte, so two
    // fills with different salts never agree anywhere.
    for (int a = 0; a < kImageEntries; ++a)
        bytes[a] = static_cast<quint8>((a * 7 + (a >> 8) + salt) & 0xFF);
}

}  // namespace

// Each slot builds its own ImageEditor, so no editor state carries over from one test to the next.
class TestImageEditor : public QObject {
    Q_OBJECT
private slots:
    void catalogue_data();
    void catalogue();
    void selectDevice_data();
    void selectDevice();
    void deviceChangeShowsPageZero();
    void deviceChangeKeepsBytesBeyondSize();
    void bufferClearCoversWholeArrays();
    void bufferSyncLeavesNoDifference();
    void refreshShowsPageAndRowLabels();
    void refreshColoursAndCountsEveryShownPage();
    void wholeDeviceCountFollowsChanges();
    void counterReadsItsText_data();
    void counterReadsItsText();
    void smallDeviceCellsAreOutside();
    void storeCell_data();
    void storeCell();
    void storeOutsideDeviceWritesNothing();
    void nextFocusCell_data();
    void nextFocusCell();
    void verifyResultStandsUntilChange_data();
    void verifyResultStandsUntilChange();
};

// Pages are the size in 256-byte pages, with at least one: 16 and 256 give 1, 512 gives 2 and 8192
// gives 32. Address bytes go from 1 to 2 at the 24AA32. The index is the entry's position in
// kDeviceCatalogue, so reordering the catalogue breaks these rows.
void TestImageEditor::catalogue_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("addressBytes");
    QTest::newRow("24AA00") << 0 << "24AA00" << 16 << 1 << 1;
    QTest::newRow("24AA01") << 1 << "24AA01" << 128 << 1 << 1;
    QTest::newRow("24AA02") << 2 << "24AA02" << 256 << 1 << 1;
    QTest::newRow("24AA04") << 3 << "24AA04" << 512 << 2 << 1;
    QTest::newRow("24AA08") << 4 << "24AA08" << 1024 << 4 << 1;
    QTest::newRow("24AA16") << 5 << "24AA16" << 2048 << 8 << 1;
    QTest::newRow("24AA32") << 6 << "24AA32" << 4096 << 16 << 2;
    QTest::newRow("24AA64") << 7 << "24AA64" << 8192 << 32 << 2;
}

void TestImageEditor::catalogue()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(int, pages);
    QFETCH(int, addressBytes);

    const DeviceInfo& device = kDeviceCatalogue.at(index);
    QCOMPARE(device.name(), text);
    QCOMPARE(device.size, size);
    QCOMPARE(device.pages(), pages);
    QCOMPARE(device.pageMax(), pages - 1);
    QCOMPARE(device.addressBytes, addressBytes);
    // findDevice returns a pointer into the catalogue, so the comparison checks that it is the
    // same entry, not an equal copy.
    QCOMPARE(findDevice(text.toLower()), &device);
    // The lookup is by the lower-case name only.
    QCOMPARE(findDevice(text), nullptr);
}

// Every row starts from the 24AA16 (2048 bytes, pages 0 to 7). Rows that match nothing expect
// those numbers to stay.
void TestImageEditor::selectDevice_data()
{
    QTest::addColumn<QString>("listText");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pageMax");
    QTest::newRow("list text is lower-cased") << "24AA64" << true << 8192 << 31;
    QTest::newRow("lower-case name") << "24aa04" << true << 512 << 1;
    QTest::newRow("unknown keeps the device") << "24AA99" << false << 2048 << 7;
    QTest::newRow("nothing selected keeps the device") << "" << false << 2048 << 7;
}

void TestImageEditor::selectDevice()
{
    QFETCH(QString, listText);
    QFETCH(bool, matched);
    QFETCH(int, size);
    QFETCH(int, pageMax);

    ImageEditor editor;
    QVERIFY(editor.selectDevice(QStringLiteral("24aa16")));
    // The spies are attached after the first choice, so they count only the signals of the choice
    // under test.
    QSignalSpy refreshed(&editor, &ImageEditor::refreshed);
    QSignalSpy range(&editor, &ImageEditor::pageRangeChanged);

    QCOMPARE(editor.selectDevice(listText), matched);
    QCOMPARE(editor.device_size(), size);
    QCOMPARE(editor.pageMax(), pageMax);
    // The page range is announced only when a device was found.
    QCOMPARE(range.size(), matched ? 1 : 0);
    // Matched or not, the grid is repainted exactly once.
    QCOMPARE(refreshed.size(), 1);
}

void TestImageEditor::deviceChangeShowsPageZero()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa64"));
    editor.setPage(20);
    QCOMPARE(editor.page(), 20);

    // Page 5 exists on both devices; the new device still starts at page 0.
    editor.setPage(5);
    QSignalSpy pages(&editor, &ImageEditor::pageChanged);
    editor.selectDevice(QStringLiteral("24aa16"));
    QCOMPARE(editor.page(), 0);
    QCOMPARE(editor.pageMax(), 7);
    // One pageChanged, from page 5 to page 0.
    QCOMPARE(pages.size(), 1);

    // Choosing the same device again also goes back to page 0.
    editor.setPage(3);
    editor.selectDevice(QStringLiteral("24aa16"));
    QCOMPARE(editor.page(), 0);

    // The page cannot leave the device's range.
    editor.setPage(8);
    // setPage clamps to 0..pageMax: 8 becomes 7 and -1 becomes 0.
    QCOMPARE(editor.page(), 7);
    editor.setPage(-1);
    QCOMPARE(editor.page(), 0);
}

// Choosing a smaller device and then the larger one again must leave all kImageEntries of both
// arrays as they were, so a device change clears nothing.
void TestImageEditor::deviceChangeKeepsBytesBeyondSize()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa64"));
    fillByAddress(editor.image());
    fillByAddress(editor.chipCopy(), 1);
    // Copies by value, to compare with later.
    const ImageBytes image = editor.image();
    const ImageBytes chip = editor.chipCopy();

    editor.selectDevice(QStringLiteral("24aa01"));
    QCOMPARE(editor.device_size(), 128);
    editor.selectDevice(QStringLiteral("24aa64"));
    QVERIFY(editor.image() == image);
    QVERIFY(editor.chipCopy() == chip);
}

void TestImageEditor::bufferClearCoversWholeArrays()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa08"));
    editor.setPage(2);
    editor.selectDevice(QStringLiteral("24aa00"));
    fillByAddress(editor.image());
    fillByAddress(editor.chipCopy(), 3);
    QSignalSpy refreshed(&editor, &ImageEditor::refreshed);

    // Every entry of both arrays, including those past the 16-byte device, must read 0xFF
    // afterwards, and the grid is repainted exactly once.
    editor.buffer_clear();
    for (int a = 0; a < kImageEntries; ++a) {
        QCOMPARE(editor.image()[a], quint8(0xFF));
        QCOMPARE(editor.chipCopy()[a], quint8(0xFF));
    }
    QCOMPARE(editor.page(), 0);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(editor.cellText(0), QStringLiteral("FF"));
}

void TestImageEditor::bufferSyncLeavesNoDifference()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa02"));
    fillByAddress(editor.image());
    editor.chipCopy().fill(0xFF);
    // Entry 8192 lies beyond the largest device. The sync must copy it too, or the two arrays
    // would not compare equal.
    editor.image()[8192] = 0x12;
    editor.setErrorsText(QStringLiteral("0"));

    // After the sync no cell is red, so the counter set to "0" just before stays "0".
    editor.buffer_sync();
    QVERIFY(editor.chipCopy() == editor.image());
    QCOMPARE(editor.countDifferences(), 0);
    for (int i = 0; i < ImageEditor::kCells; ++i) QVERIFY(!editor.cellRed(i));
    QCOMPARE(editor.errorsText(), QStringLiteral("0"));
}

// Page 31 starts at 31 * 256 = 7936 = 0x1F00. Row r is labelled with 0x1F00 + 16 * r in five
// upper-case hex digits: row 1 is 01F10 and row 15 is 01FF0.
void TestImageEditor::refreshShowsPageAndRowLabels()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa64"));
    fillByAddress(editor.image());
    editor.buffer_sync();
    editor.setPage(31);

    for (int i = 0; i < ImageEditor::kCells; ++i) {
        const int value = editor.image()[31 * 256 + i];
        // Cell i shows image[page * 256 + i] as two upper-case hex digits.
        QCOMPARE(editor.cellText(i),
                 QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper());
        QVERIFY(editor.cellEnabled(i));
    }
    QCOMPARE(editor.rowLabel(0), QStringLiteral("01F00"));
    QCOMPARE(editor.rowLabel(1), QStringLiteral("01F10"));
    QCOMPARE(editor.rowLabel(15), QStringLiteral("01FF0"));
}

void TestImageEditor::refreshColoursAndCountsEveryShownPage()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa04"));
    editor.buffer_clear();
    // Three differences on page 1, two on page 0, one beyond the 512-byte device.
    for (int a : {256 + 0, 256 + 17, 256 + 255, 5, 200, 700}) editor.chipCopy()[a] = 0x00;
    editor.setErrorsText(QStringLiteral("0"));
    // Address 700 lies past the 512-byte 24AA04, so only five differences count.
    QCOMPARE(editor.countDifferences(), 5);

    // The repaint adds page 1's three red cells to the "0" set above.
    editor.setPage(1);
    QCOMPARE(editor.errorsText(), QStringLiteral("3"));
    for (int i = 0; i < ImageEditor::kCells; ++i)
        QCOMPARE(editor.cellRed(i), i == 0 || i == 17 || i == 255);

    // The counter is never reset by a repaint: every page shown adds its red cells.
    editor.setPage(0);
    // Paging adds its red cells each time: 3 + 2 = 5, then + 3 = 8, and the repaint of the same
    // page adds another 3, making 11.
    QCOMPARE(editor.errorsText(), QStringLiteral("5"));
    editor.setPage(1);
    QCOMPARE(editor.errorsText(), QStringLiteral("8"));
    editor.refresh_data();
    QCOMPARE(editor.errorsText(), QStringLiteral("11"));

    // A device change counts the new device's page 0 once, not the old size's as well.
    editor.setErrorsText(QStringLiteral("0"));
    // The 24AA00's page 0 holds 16 bytes, so only address 5 is red. Address 200 now lies outside
    // the device.
    editor.selectDevice(QStringLiteral("24aa00"));
    QCOMPARE(editor.errorsText(), QStringLiteral("1"));
}

// Once a whole-device count is set (after Read, Verify, Load), "Errors" keeps meaning the
// differing bytes of the device: paging repaints without adding, a stored cell that differed
// takes one off, and clearing, syncing or another device count anew.
void TestImageEditor::wholeDeviceCountFollowsChanges()
{
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa04"));
    editor.buffer_clear();
    // Two differences on page 0, three on page 1, one beyond the 512-byte device.
    for (int a : {5, 200, 256 + 0, 256 + 17, 256 + 255, 700}) editor.chipCopy()[a] = 0x00;
    // After the clear both arrays hold 0xFF, so exactly the five zeroed chip bytes inside 512
    // count.
    editor.countWholeDevice();
    QCOMPARE(editor.errorsText(), QStringLiteral("5"));

    editor.setPage(1);
    editor.setPage(0);
    editor.refresh_data();
    QCOMPARE(editor.errorsText(), QStringLiteral("5"));
    QVERIFY(editor.cellRed(5));

    // storeCell writes both arrays, so address 5 agrees again and the count drops from 5 to 4.
    editor.storeCell(5, QStringLiteral("FF"));  // differed: now agrees
    editor.storeCell(6, QStringLiteral("12"));  // agreed and still does
    QCOMPARE(editor.errorsText(), QStringLiteral("4"));

    editor.selectDevice(QStringLiteral("24aa02"));  // page 0 only: 200
    QCOMPARE(editor.errorsText(), QStringLiteral("1"));
    // Within 1024 bytes the differences are 200, 256, 273, 511 and 700, which makes 5. Address 5
    // still agrees after the store above.
    editor.selectDevice(QStringLiteral("24aa08"));  // 200, the three on page 1, and 700
    QCOMPARE(editor.errorsText(), QStringLiteral("5"));
    editor.buffer_sync();
    QCOMPARE(editor.errorsText(), QStringLiteral("0"));
    editor.chipCopy()[9] = 0x00;
    editor.countWholeDevice();
    // chip[9] made the count 1 again; the clear recounts it to 0.
    editor.buffer_clear();
    QCOMPARE(editor.errorsText(), QStringLiteral("0"));
}

// The counter takes a leading decimal number from its text, with 0 when there is none, and adds
// the red cells: "12abc" plus 1 gives "13". With no red cell the text is neither rewritten nor
// announced.
void TestImageEditor::counterReadsItsText_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("redCells");
    QTest::addColumn<QString>("after");
    QTest::newRow("number") << "4" << 2 << "6";
    QTest::newRow("empty counts as 0") << "" << 2 << "2";
    QTest::newRow("leading number") << "12abc" << 1 << "13";
    QTest::newRow("no number counts as 0") << "abc" << 3 << "3";
    QTest::newRow("no red cell leaves the text") << "abc" << 0 << "abc";
}

void TestImageEditor::counterReadsItsText()
{
    QFETCH(QString, before);
    QFETCH(int, redCells);
    QFETCH(QString, after);

    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa02"));
    editor.buffer_clear();
    // Addresses 0, 10 and 20 all lie on the 256-byte page 0, so each gives one red cell.
    for (int i = 0; i < redCells; ++i) editor.chipCopy()[i * 10] = 0;
    editor.setErrorsText(before);
    QSignalSpy changed(&editor, &ImageEditor::errorsTextChanged);
    editor.refresh_data();
    QCOMPARE(editor.errorsText(), after);
    QCOMPARE(changed.size(), redCells > 0 ? 1 : 0);
}

void TestImageEditor::smallDeviceCellsAreOutside()
{
    ImageEditor editor;
    // Clearing before a device is chosen sets both arrays to 0xFF, so the only differences are the
    // two made below.
    editor.buffer_clear();
    // Before any device is chosen the size is 0 and every cell lies outside it.
    QCOMPARE(editor.device_size(), 0);
    QVERIFY(!editor.cellEnabled(0));

    editor.selectDevice(QStringLiteral("24aa00"));
    editor.chipCopy()[3] = 0;
    editor.chipCopy()[100] = 0;  // differs, but outside the device: neither red nor counted
    editor.setErrorsText(QStringLiteral("0"));
    editor.refresh_data();
    for (int i = 0; i < ImageEditor::kCells; ++i) {
        QCOMPARE(editor.cellEnabled(i), i < 16);
        QCOMPARE(editor.cellText(i), i < 16 ? QStringLiteral("FF") : QStringLiteral("--"));
        QCOMPARE(editor.cellRed(i), i == 3);
    }
    QCOMPARE(editor.errorsText(), QStringLiteral("1"));

    editor.selectDevice(QStringLiteral("24aa04"));
    for (int i = 0; i < ImageEditor::kCells; ++i) QVERIFY(editor.cellEnabled(i));
    QCOMPARE(editor.cellText(255), QStringLiteral("FF"));
    // The chip copy's zero at 100 survived the device change. It lies inside 512 bytes now, so the
    // cell turns red.
    QVERIFY(editor.cellRed(100));
}

// The byte takes the hex digits of the text and keeps the last two: "123" gives 0x23 and "7" gives
// 0x07, shown as "07". Non-hex characters are left out of the byte, but the returned text then
// keeps them as typed: "G5" stores 0x05 and shows "G5".
void TestImageEditor::storeCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("shown");
    QTest::newRow("single digit") << "7" << 0x07 << "07";
    QTest::newRow("two digits") << "FE" << 0xFE << "FE";
    QTest::newRow("empty") << "" << 0x00 << "00";
    QTest::newRow("pasted non-hex ignored") << "G5" << 0x05 << "G5";
    QTest::newRow("two non-hex") << "ZZ" << 0x00 << "ZZ";
    QTest::newRow("longer keeps the last two") << "123" << 0x23 << "23";
}

void TestImageEditor::storeCell()
{
    QFETCH(QString, text);
    QFETCH(int, byte);
    QFETCH(QString, shown);

    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa08"));
    fillByAddress(editor.image());
    fillByAddress(editor.chipCopy(), 9);
    // On page 2, cell 0x41 is entry 2 * 256 + 0x41 = 577.
    editor.setPage(2);
    ImageBytes image = editor.image();
    ImageBytes chip = editor.chipCopy();
    QSignalSpy refreshed(&editor, &ImageEditor::refreshed);

    QCOMPARE(editor.storeCell(0x41, text), shown);
    image[2 * 256 + 0x41] = static_cast<quint8>(byte);
    chip[2 * 256 + 0x41] = static_cast<quint8>(byte);
    QVERIFY(editor.image() == image);
    QVERIFY(editor.chipCopy() == chip);
    QCOMPARE(editor.cellText(0x41), shown);
    // Storing a cell must not repaint the grid.
    QCOMPARE(refreshed.size(), 0);
}

void TestImageEditor::storeOutsideDeviceWritesNothing()
{
    ImageEditor editor;
    editor.buffer_clear();
    editor.selectDevice(QStringLiteral("24aa00"));
    // Cell 20 lies past the 16-byte device. The text comes back as given and neither array
    // changes.
    QCOMPARE(editor.storeCell(20, QStringLiteral("--")), QStringLiteral("--"));
    QCOMPARE(editor.storeCell(15, QStringLiteral("3")), QStringLiteral("03"));
    QCOMPARE(editor.image()[20], quint8(0xFF));
    QCOMPARE(editor.chipCopy()[20], quint8(0xFF));
    QCOMPARE(editor.image()[15], quint8(0x03));
}

// The next cell is the current one plus one, and wraps to 0 after the last byte the device has on
// the page. That is 15 on the 24AA00, 127 on the 24AA01 and 255 on a full page. The wrap never
// moves to another page.
void TestImageEditor::nextFocusCell_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("next");
    QTest::newRow("24AA00 middle") << "24aa00" << 0 << 3 << 4;
    QTest::newRow("24AA00 last byte") << "24aa00" << 0 << 15 << 0;
    QTest::newRow("24AA01 last byte") << "24aa01" << 0 << 127 << 0;
    QTest::newRow("24AA02 before last") << "24aa02" << 0 << 254 << 255;
    QTest::newRow("24AA02 last byte") << "24aa02" << 0 << 255 << 0;
    QTest::newRow("24AA64 page 31 last cell") << "24aa64" << 31 << 255 << 0;
    QTest::newRow("24AA64 page 31 row end") << "24aa64" << 31 << 15 << 16;
}

void TestImageEditor::nextFocusCell()
{
    QFETCH(QString, device);
    QFETCH(int, page);
    QFETCH(int, cell);
    QFETCH(int, next);

    ImageEditor editor;
    editor.selectDevice(device);
    editor.setPage(page);
    QCOMPARE(editor.nextFocusCell(cell), next);
    QCOMPARE(editor.page(), page);
}

// The rows that change the image, the chip copy or the device clear the Verify result. A page
// change, an unknown device and a store of the byte already held keep it.
void TestImageEditor::verifyResultStandsUntilChange_data()
{
    QTest::addColumn<std::function<void(ImageEditor&)>>("change");
    QTest::addColumn<bool>("stands");
    using Change = std::function<void(ImageEditor&)>;
    QTest::newRow("clear") << Change([](ImageEditor& e) { e.buffer_clear(); }) << false;
    QTest::newRow("sync") << Change([](ImageEditor& e) { e.buffer_sync(); }) << false;
    QTest::newRow("device pick") << Change([](ImageEditor& e) { e.selectDevice("24aa16"); })
                                 << false;
    QTest::newRow("cell stored with a new byte")
        << Change([](ImageEditor& e) { e.storeCell(3, QStringLiteral("5A")); }) << false;
    // Neither the image nor the chip copy changes: what the Verify found still holds.
    QTest::newRow("cell stored as it was")
        << Change([](ImageEditor& e) { e.storeCell(3, QStringLiteral("11")); }) << true;
    QTest::newRow("page change") << Change([](ImageEditor& e) { e.setPage(1); }) << true;
    QTest::newRow("unknown device")
        << Change([](ImageEditor& e) { e.selectDevice("24aa99"); }) << true;
}

void TestImageEditor::verifyResultStandsUntilChange()
{
    QFETCH(std::function<void(ImageEditor&)>, change);
    QFETCH(bool, stands);
    ImageEditor editor;
    editor.selectDevice(QStringLiteral("24aa08"));
    // Both arrays hold 0x11 at address 3, so storing "11" in the row below changes nothing.
    editor.image()[3] = 0x11;
    editor.chipCopy()[3] = 0x11;
    VerifyResult result;
    result.judged = true;
    result.compared = 1024;
    editor.setVerifyResult(result);
    QSignalSpy changed(&editor, &ImageEditor::verifyResultChanged);

    change(editor);

    QCOMPARE(editor.verifyResult().judged, stands);
    // Clearing the result is announced once; when it stands, nothing is emitted.
    QCOMPARE(changed.count(), stands ? 0 : 1);
}

// QTEST_GUILESS_MAIN makes a QCoreApplication, so the signal tests run without a display. The moc
// include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestImageEditor)
#include "tst_imageeditor.moc"
