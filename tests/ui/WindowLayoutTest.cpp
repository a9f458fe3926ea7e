// The window as created: geometry, frame, fonts and rows, list settings, tab order, colours read back from
// the widgets and from a grabbed image, and the icon.
#include "ScriptedWindow.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImageReader>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtEndian>

#include <cstdlib>
#include <set>
#include <utility>

using namespace testing_window;

namespace {

// Builds a fresh frmMain in each test and compares what its widgets report, what they paint and
// what the icon file stores with fixed numbers. ScriptThePrinters runs before, and
// Spooler().Reset() after, each test function and each data row. The pixel checks work in window
// coordinates: InWindow turns a widget into a rectangle of the grabbed image, and RegionHolds
// searches such a rectangle for a text colour. A layout change touches the geometry table, row
// counts and sample points together.
const QColor kBlue(58, 110, 165);
const QColor kWhite(255, 255, 255);
const QColor kButtonFace(235, 235, 216);

// Whether some pixel of region has colour, each of red, green and blue within tolerance (text is smoothed).
bool RegionHolds(const QImage& image, const QRect& region, const QColor& colour, int tolerance = 0) {
  // QRect's bottom() and right() are the last row and column inside it, hence <=. An empty region
  // yields false; any other has to lie within the image.
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) <= tolerance && std::abs(pixel.green() - colour.green()) <= tolerance &&
          std::abs(pixel.blue() - colour.blue()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

// geometry() counts from the parent, so a widget inside a frame needs mapTo to be found in the
// window's image: one at (7, 56) in a frame at (7, 9) comes out at (14, 65), with its size
// unchanged.
QRect InWindow(const QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

}  // namespace

class WindowLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ScriptThePrinters(); }
  void cleanup() { Spooler().Reset(); }

  void everyControlSitsWhereTheLayoutPutsIt_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("fraPrintJobs") << "fraPrintJobs" << QRect(214, 9, 320, 328);
    QTest::newRow("lstPrintJobs") << "lstPrintJobs" << QRect(7, 18, 306, 301);
    QTest::newRow("fraPrinters") << "fraPrinters" << QRect(7, 9, 201, 328);
    QTest::newRow("PrinterType 1") << "PrinterType_1" << QRect(9, 34, 98, 14);
    QTest::newRow("PrinterType 0") << "PrinterType_0" << QRect(9, 18, 87, 14);
    QTest::newRow("lstPrinters") << "lstPrinters" << QRect(7, 56, 186, 236);
    QTest::newRow("cmdExit") << "cmdExit" << QRect(272, 354, 132, 28);
    QTest::newRow("cmdRefresh") << "cmdRefresh" << QRect(138, 354, 132, 28);
  }
  void everyControlSitsWhereTheLayoutPutsIt() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    frmMain window;
    const QWidget* control = window.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
  }

  void theWindowHasAFixedDialogFrameAndItsTexts() {
    frmMain window;
    QCOMPARE(window.size(), QSize(542, 390));
    QCOMPARE(window.minimumSize(), QSize(542, 390));
    QCOMPARE(window.maximumSize(), QSize(542, 390));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));  // on Windows: a dialog frame, no sizing border
    QVERIFY(window.findChild<QMenuBar*>() == nullptr);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vantrel (Sample App), EnumPrinters & EnumJobs (API)"));
    QCOMPARE(window.fraPrinters->title(), QStringLiteral("Printers"));
    QCOMPARE(window.fraPrintJobs->title(), QStringLiteral("No printer selected"));
    QCOMPARE(window.PrinterType[0]->text(), QStringLiteral("Local Printers"));
    QCOMPARE(window.PrinterType[1]->text(), QStringLiteral("Remote Printers"));
    QCOMPARE(window.cmdRefresh->text(), QStringLiteral("Refresh Lists"));
    QCOMPARE(window.cmdExit->text(), QStringLiteral("E&xit"));
    // The button takes its shortcut from the ampersand in the caption: "E&xit" gives Alt+X, while
    // "Refresh Lists" has none and so no shortcut.
    QCOMPARE(window.cmdExit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    QVERIFY(window.cmdRefresh->shortcut().isEmpty());
    for (const QPushButton* button : {window.cmdRefresh, window.cmdExit}) {
      QVERIFY(!button->isDefault() && !button->autoDefault());
    }
  }

  void listsShowWholeThirteenPixelRowsAndNoSidewaysScrolling() {
    frmMain window;
#ifdef _WIN32
    // QFontInfo tells the font in use, not the one asked for, so a silent substitution on a
    // machine without the font fails here.
    QCOMPARE(QFontInfo(window.font()).family(), QStringLiteral("Tahoma"));
#else
    QCOMPARE(QFontInfo(window.font()).family(), QStringLiteral("DejaVu Sans"));
#endif
    QCOMPARE(window.font().pointSize(), 8);
    // Every caption fits its control at the layout's width.
    for (const QRadioButton* option : window.PrinterType) {
      QStyleOptionButton style;
      style.initFrom(option);
      const int indicator = option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &style, option);
      const int spacing = option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &style, option);
      QVERIFY2(indicator + spacing + option->fontMetrics().horizontalAdvance(option->text()) <= option->width(),
               qPrintable(option->text()));
    }
    // The second number is how many rows fit. With 13-pixel rows and a one-pixel border on each
    // side it follows from the layout's heights: 18 * 13 + 2 = 236 for lstPrinters and 23 * 13 + 2
    // = 301 for lstPrintJobs.
    const std::pair<QListView*, int> lists[] = {{window.lstPrinters, 18}, {window.lstPrintJobs, 23}};
    window.lstPrinters->clear();
    // Thirty lines overflow both 18 and 23 rows, so each list needs its vertical bar. Eighty wide
    // letters make each line too long for its list, so that a missing horizontal bar is the list's
    // setting and not lack of need.
    for (int i = 0; i < 30; ++i) {
      const QString line = QStringLiteral("line %1 ").arg(i) + QString(80, QLatin1Char('w'));
      window.lstPrinters->addItem(line);
      window.lstPrintJobs->addItem(line);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.lstPrinters->isSortingEnabled());
    for (const auto& [list, rows] : lists) {
      QCOMPARE(list->sizeHintForRow(0), 13);
      QCOMPARE(list->viewport()->height(), rows * 13);
      QCOMPARE(list->frameShape(), QFrame::Box);
      QCOMPARE(list->frameShadow(), QFrame::Plain);
      QCOMPARE(list->lineWidth(), 1);
      QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
      QCOMPARE(list->textElideMode(), Qt::ElideNone);
      QVERIFY(list->verticalScrollBar()->isVisible());
      QVERIFY(!list->horizontalScrollBar()->isVisible());
      // A hidden bar could still scroll by keyboard or by code; a maximum of 0 leaves no sideways
      // range at all.
      QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
      // kept in the order appended
      QCOMPARE(list->model()->index(29, 0).data().toString().left(8), QStringLiteral("line 29 "));
    }
  }

  // The focus chain runs in tab-index order. The option group is one stop for Tab, at whichever button is
  // set (the arrow keys move within the group), as with any exclusive group of option buttons.
  void tabGoesFromRefreshThroughEveryControlButTheFrames() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    window->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and the code
    // below dereferences it.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QStringList chain;
    QWidget* widget = window->cmdRefresh;
    // The chain is a ring that also holds widgets taking no focus, which are passed over. The
    // condition comes after the step because the walk ends where it starts.
    do {
      if (widget->focusPolicy() != Qt::NoFocus) chain << widget->objectName();
      widget = widget->nextInFocusChain();
    } while (widget != window->cmdRefresh);
    QCOMPARE(chain,
             QStringList({"cmdRefresh", "cmdExit", "lstPrinters", "PrinterType_0", "PrinterType_1", "lstPrintJobs"}));
    QCOMPARE(window->fraPrinters->focusPolicy(), Qt::NoFocus);
    QCOMPARE(window->fraPrintJobs->focusPolicy(), Qt::NoFocus);

    auto visitByTab = [&] {
      window->cmdRefresh->setFocus(Qt::OtherFocusReason);
      QStringList visited;
      // Six visits for five stops: the name is noted before Tab is pressed, so the sixth entry
      // shows the focus back at cmdRefresh. The chain above lists both option buttons; Tab stops
      // at one.
      for (int i = 0; i < 6; ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      }
      return visited;
    };
    QCOMPARE(visitByTab(),
             QStringList({"cmdRefresh", "cmdExit", "lstPrinters", "PrinterType_0", "lstPrintJobs", "cmdRefresh"}));
    // The arrow keys move within the group and set the button they reach; Tab then stops there.
    window->PrinterType[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->PrinterType[0], Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), window->PrinterType[1]);
    QVERIFY(window->PrinterType[1]->isChecked());
    QVERIFY(!window->PrinterType[0]->isChecked());
    QCOMPARE(visitByTab(),
             QStringList({"cmdRefresh", "cmdExit", "lstPrinters", "PrinterType_1", "lstPrintJobs", "cmdRefresh"}));
  }

  void coloursAreExactInThePaletteAndOnTheScreen() {
    frmMain window;
    window.lstPrinters->clear();
    window.lstPrintJobs->addItem(QStringLiteral("12;Office;clerk7;PC7;report;3;09:04:07  05/03/2024"));
    // The list type is spelled out because the braces mix pointers to different widget classes,
    // from which the loop could not deduce one type.
    for (const QWidget* blue : std::initializer_list<const QWidget*>{&window, window.fraPrinters, window.fraPrintJobs,
                                                                     window.PrinterType[0], window.PrinterType[1]}) {
      QCOMPARE(blue->palette().color(QPalette::Window), kBlue);
      QCOMPARE(blue->palette().color(QPalette::WindowText), kWhite);
    }
    for (const QListView* list : std::initializer_list<const QListView*>{window.lstPrinters, window.lstPrintJobs}) {
      QCOMPARE(list->palette().color(QPalette::Base), kBlue);
      QCOMPARE(list->palette().color(QPalette::Text), kWhite);
    }
    const QColor systemButtonText = QApplication::palette().color(QPalette::ButtonText);
    for (const QPushButton* button : {window.cmdRefresh, window.cmdExit}) {
      QCOMPARE(button->palette().color(QPalette::Button), kButtonFace);
      QCOMPARE(button->palette().color(QPalette::ButtonText), systemButtonText);
    }

    // grab() paints the window without it being shown. The size check that follows also ensures
    // that one image pixel is one layout pixel, as every coordinate below assumes.
    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.size(), QSize(542, 390));
    QCOMPARE(shot.pixelColor(2, 2), kBlue);      // the window
    QCOMPARE(shot.pixelColor(211, 200), kBlue);  // between the frames
    const QRect printers = InWindow(window.lstPrinters);
    QCOMPARE(shot.pixelColor(printers.center()), kBlue);  // inside the empty list
    // A one-pixel border, then the list's own blue.
    QVERIFY(shot.pixelColor(printers.left(), printers.center().y()) != kBlue);
    QCOMPARE(shot.pixelColor(printers.left() + 1, printers.center().y()), kBlue);
    QCOMPARE(shot.pixelColor(printers.left() - 1, printers.center().y()), kBlue);

    for (const QPushButton* button : {window.cmdRefresh, window.cmdExit}) {
      const QRect face = InWindow(button);
      // Both points keep clear of the border and the caption. The caption is sought only in the
      // middle, 30 pixels in from the sides and 6 from top and bottom.
      QCOMPARE(shot.pixelColor(face.left() + 8, face.center().y()), kButtonFace);
      QCOMPARE(shot.pixelColor(face.right() - 8, face.top() + 6), kButtonFace);
      QVERIFY(RegionHolds(shot, face.adjusted(30, 6, -30, -6), systemButtonText, 48));
    }
    // White text: the frame captions, the option buttons, the job line.
    QVERIFY(RegionHolds(shot, QRect(InWindow(window.fraPrinters).topLeft(), QSize(60, 12)), kWhite));
    QVERIFY(RegionHolds(shot, QRect(InWindow(window.fraPrintJobs).topLeft(), QSize(100, 12)), kWhite));
    // The option captions' thin antialiased stems come within a shade of white.
    QVERIFY(RegionHolds(shot, InWindow(window.PrinterType[0]).adjusted(20, 0, 0, 0), kWhite, 24));
    // Skipping the first 20 pixels keeps the option's round indicator from passing for white text.
    QVERIFY(RegionHolds(shot, InWindow(window.PrinterType[1]).adjusted(20, 0, 0, 0), kWhite, 24));
    QVERIFY(RegionHolds(shot, QRect(InWindow(window.lstPrintJobs).topLeft() + QPoint(2, 1), QSize(100, 13)), kWhite));
  }

  // Six images, 16, 32 and 48 pixels in 16 and in 256 colours, each with a transparency mask.
  void theIconHoldsSixImagesWithMasks() {
    frmMain window;
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (int side : {16, 32, 48}) QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));

    QFile file(QStringLiteral(":/icons/printqueue.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A 6-byte header and six 16-byte entries take 102 bytes, so the reads below stay inside the
    // array: the last entry starts at 86 and ends at 101.
    QVERIFY(bytes.size() > 6 + 6 * 16);
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    QCOMPARE(qFromLittleEndian<quint16>(data + 2), quint16(1));  // an icon
    QCOMPARE(qFromLittleEndian<quint16>(data + 4), quint16(6));
    std::set<std::pair<int, int>> images;
    for (int i = 0; i < 6; ++i) {
      const uchar* entry = data + 6 + 16 * i;
      QCOMPARE(entry[0], entry[1]);  // square
      // The entry's bits per pixel stand at offset 6: 4 bits give 16 colours, 8 give 256. A set
      // drops duplicates, so an image stored twice would leave fewer than six pairs and fail the
      // comparison.
      images.insert({entry[0], qFromLittleEndian<quint16>(entry + 6)});
    }
    QCOMPARE(images, (std::set<std::pair<int, int>>{{16, 4}, {16, 8}, {32, 4}, {32, 8}, {48, 4}, {48, 8}}));

    QImageReader reader(&file);
    // readAll left the file at its end, and the reader starts where the file stands.
    file.seek(0);
    int read = 0;
    // The count rises in the loop's step, which break skips, so the last image is counted by hand:
    // five steps, then one at the failed jump, make 6. A null image ends the loop early and leaves
    // the count short.
    for (QImage image = reader.read(); !image.isNull(); image = reader.read(), ++read) {
      QVERIFY(image.hasAlphaChannel());
      QCOMPARE(image.pixelColor(0, image.height() - 1).alpha(), 0);                    // a corner left out
      QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);  // the printer
      if (!reader.jumpToNextImage()) {
        ++read;
        break;
      }
    }
    QCOMPARE(read, 6);
  }
};

QTEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
