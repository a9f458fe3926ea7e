// Draws the program's icon, a grey desktop printer with a printed sheet coming out of it, at 16, 32 and 48
// pixels, each once with at most 16 colours and once with at most 256, fully opaque or fully transparent
// pixels only (the icon's transparency mask). Writes one PNG per image into the folder it is given;
// resources/make-icon.sh packs them into the multi-image icon.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>

namespace {

// Colours of the 16-colour images, all from the classic 16-colour palette.
const QColor kBlack(0, 0, 0);
const QColor kDarkGrey(128, 128, 128);
const QColor kSilver(192, 192, 192);
const QColor kWhite(255, 255, 255);
const QColor kNavy(0, 0, 128);
const QColor kLime(0, 255, 0);

struct Shading {
  bool richColours;  // the 256-colour image: shaded body and sheet
};

// A rectangle in units of one sixteenth of the image.
QRect Units(int size, double left, double top, double width, double height) {
  const double unit = size / 16.0;
  return QRect(static_cast<int>(left * unit + 0.5), static_cast<int>(top * unit + 0.5),
               static_cast<int>(width * unit + 0.5), static_cast<int>(height * unit + 0.5));
}

void FillShaded(QPainter& painter, const QRect& area, const QColor& top, const QColor& bottom, bool rich) {
  if (!rich) {
    painter.fillRect(area, top);
    return;
  }
  const int rows = area.height();
  for (int row = 0; row < rows; ++row) {
    const double t = rows > 1 ? static_cast<double>(row) / (rows - 1) : 0.0;
    const QColor colour(static_cast<int>(top.red() + (bottom.red() - top.red()) * t),
                        static_cast<int>(top.green() + (bottom.green() - top.green()) * t),
                        static_cast<int>(top.blue() + (bottom.blue() - top.blue()) * t));
    painter.fillRect(QRect(area.left(), area.top() + row, area.width(), 1), colour);
  }
}

void Outline(QPainter& painter, const QRect& area, const QColor& colour) {
  painter.setPen(QPen(colour, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(area.adjusted(0, 0, -1, -1));
}

QImage DrawPrinter(int size, Shading shading) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const bool rich = shading.richColours;

  // The paper waiting at the back, above the printer.
  const QRect paperIn = Units(size, 4, 1, 8, 5);
  FillShaded(painter, paperIn, kWhite, QColor(224, 224, 224), rich);
  Outline(painter, paperIn, kDarkGrey);

  // The printer's body, lighter at the top, and its darker base.
  const QRect body = Units(size, 1, 5, 14, 7);
  FillShaded(painter, body, rich ? QColor(216, 216, 216) : kSilver, rich ? QColor(150, 150, 150) : kSilver, rich);
  const QRect base = Units(size, 1, 10, 14, 2);
  FillShaded(painter, base, rich ? QColor(128, 128, 128) : kDarkGrey, rich ? QColor(96, 96, 96) : kDarkGrey, rich);
  Outline(painter, body, kBlack);

  // The slot the sheet comes out of, and the power light.
  const QRect slot = Units(size, 3, 9, 10, 1);
  painter.fillRect(QRect(slot.topLeft(), QSize(slot.width(), 1)), kBlack);
  const QRect light = Units(size, 12, 6.5, 1.25, 1.25);
  painter.fillRect(light.isEmpty() ? QRect(light.topLeft(), QSize(1, 1)) : light, kLime);

  // The printed sheet coming out of the front, with its lines of print.
  const QRect sheet = Units(size, 4, 9, 8, 6.5);
  FillShaded(painter, sheet, kWhite, rich ? QColor(232, 232, 240) : kWhite, rich);
  Outline(painter, sheet, kDarkGrey);
  const int unit = size / 16;
  for (int line = 0; line < 3; ++line) {
    const int y = sheet.top() + 2 * unit + line * 2 * unit - (unit > 1 ? unit / 2 : 0);
    if (y >= sheet.bottom()) break;
    const int width = (line == 2 ? 4 : 6) * unit;
    painter.fillRect(QRect(sheet.left() + unit, y, width, unit > 1 ? unit - unit / 3 : 1), kNavy);
  }
  painter.end();
  return image;
}

bool Save(const QImage& image, const QString& folder, int size, int bits) {
  const QString path = QDir(folder).filePath(QStringLiteral("printqueue-%1-%2bit.png").arg(size).arg(bits));
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) return 1;
  for (int size : {16, 32, 48}) {
    if (!Save(DrawPrinter(size, Shading{false}), folder, size, 4)) return 1;
    if (!Save(DrawPrinter(size, Shading{true}), folder, size, 8)) return 1;
  }
  return 0;
}
