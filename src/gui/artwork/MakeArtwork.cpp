// Draws the wizard's pictures (the tall side picture of the welcome and finish pages and
// the small header picture of the inner pages) into PNG files, and writes the resource
// list that compiles them into the window library. The pictures are plain shapes and
// gradients, so they are drawn here rather than kept as binary files in the repository.
//
//   kvr_gui_artwork OUTPUT_FOLDER
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QTextStream>
#include <cstdio>

namespace {

// An upright box seen from above at the usual 30 degree angles: `top` is the upper corner
// of its lid, `w` the half width, `h` the height of its sides.
void DrawBox(QPainter& p, QPointF top, qreal w, qreal h, const QColor& lid, const QColor& left,
             const QColor& right) {
  const qreal d = w * 0.577;  // half the lid's depth
  const QPointF t0 = top;
  const QPointF t1 = top + QPointF(w, d);
  const QPointF t2 = top + QPointF(0, 2 * d);
  const QPointF t3 = top + QPointF(-w, d);
  const QPointF down(0, h);
  p.setPen(QPen(QColor(20, 40, 80, 160), 1.0));
  p.setBrush(left);
  p.drawPolygon(QPolygonF({t3, t2, t2 + down, t3 + down}));
  p.setBrush(right);
  p.drawPolygon(QPolygonF({t2, t1, t1 + down, t2 + down}));
  p.setBrush(lid);
  p.drawPolygon(QPolygonF({t0, t1, t2, t3}));
  // The tape across the lid.
  p.setPen(QPen(QColor(255, 255, 255, 120), w * 0.12));
  p.drawLine((t0 + t3) / 2, (t1 + t2) / 2);
}

// An arrow pointing down whose tip is at `tip`.
void DrawArrow(QPainter& p, QPointF tip, qreal width, qreal length, const QColor& fill) {
  const qreal head = width * 0.9;
  const qreal shaft = width * 0.32;
  QPolygonF arrow({tip, tip + QPointF(-head, -head), tip + QPointF(-shaft, -head),
                   tip + QPointF(-shaft, -length), tip + QPointF(shaft, -length),
                   tip + QPointF(shaft, -head), tip + QPointF(head, -head)});
  QLinearGradient g(tip + QPointF(0, -length), tip);
  g.setColorAt(0, fill.lighter(140));
  g.setColorAt(1, fill);
  p.setPen(QPen(fill.darker(160), 1.0));
  p.setBrush(g);
  p.drawPolygon(arrow);
}

// A flat cylinder (one disc of a stack), centre of its top face at `c`.
void DrawDisc(QPainter& p, QPointF c, qreal rx, qreal ry, qreal h, const QColor& colour) {
  QPainterPath side;
  side.moveTo(c + QPointF(-rx, 0));
  side.lineTo(c + QPointF(-rx, h));
  side.arcTo(QRectF(c.x() - rx, c.y() + h - ry, 2 * rx, 2 * ry), 180, 180);
  side.lineTo(c + QPointF(rx, 0));
  side.closeSubpath();
  QLinearGradient g(c + QPointF(-rx, 0), c + QPointF(rx, 0));
  g.setColorAt(0, colour.darker(130));
  g.setColorAt(0.4, colour.lighter(115));
  g.setColorAt(1, colour.darker(150));
  p.setPen(QPen(colour.darker(200), 1.0));
  p.setBrush(g);
  p.drawPath(side);
  p.setBrush(colour.lighter(130));
  p.drawEllipse(c, rx, ry);
}

QImage SidePicture() {
  QImage image(164, 291, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, 291);
  sky.setColorAt(0.0, QColor(14, 45, 105));
  sky.setColorAt(0.55, QColor(43, 104, 184));
  sky.setColorAt(1.0, QColor(170, 201, 238));
  p.fillRect(image.rect(), sky);

  // Soft light from the upper left.
  QRadialGradient glow(QPointF(30, 40), 140);
  glow.setColorAt(0, QColor(255, 255, 255, 70));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(image.rect(), glow);

  // Faint rings behind the picture.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 5; ++i) {
    p.setPen(QPen(QColor(255, 255, 255, 26 - i * 4), 2.0));
    p.drawEllipse(QPointF(82, 150), 40.0 + i * 18, 40.0 + i * 18);
  }

  // The product's data: a stack of discs under the box.
  for (int i = 2; i >= 0; --i)
    DrawDisc(p, QPointF(82, 196 + i * 14), 46, 13, 12, QColor(72, 150, 220));

  DrawBox(p, QPointF(82, 104), 42, 44, QColor(236, 196, 122), QColor(196, 142, 70),
          QColor(160, 108, 48));
  DrawArrow(p, QPointF(82, 112), 20, 70, QColor(64, 176, 72));

  // A few sparks.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 170));
  for (const QPointF& s : {QPointF(28, 70), QPointF(136, 52), QPointF(140, 128), QPointF(22, 150)})
    p.drawEllipse(s, 2.2, 2.2);

  // A light band at the foot, so the picture settles into the white page.
  QLinearGradient foot(0, 250, 0, 291);
  foot.setColorAt(0, QColor(255, 255, 255, 0));
  foot.setColorAt(1, QColor(255, 255, 255, 150));
  p.fillRect(QRectF(0, 250, 164, 41), foot);
  return image;
}

QImage HeaderPicture() {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawDisc(p, QPointF(24, 36), 18, 5, 5, QColor(72, 150, 220));
  DrawBox(p, QPointF(24, 14), 16, 16, QColor(236, 196, 122), QColor(196, 142, 70),
          QColor(160, 108, 48));
  DrawArrow(p, QPointF(24, 18), 8, 17, QColor(64, 176, 72));
  return image;
}

bool Save(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "kvr_gui_artwork: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvr_gui_artwork OUTPUT_FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "kvr_gui_artwork: cannot create %s\n", argv[1]);
    return 1;
  }
  if (!Save(SidePicture(), folder + "/side.png") || !Save(HeaderPicture(), folder + "/header.png"))
    return 1;
  QFile qrc(folder + "/artwork.qrc");
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    std::fprintf(stderr, "kvr_gui_artwork: cannot write the resource list\n");
    return 1;
  }
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/kvrsetup\">\n"
      << "  <file>side.png</file>\n  <file>header.png</file>\n"
      << "</qresource>\n</RCC>\n";
  return 0;
}
