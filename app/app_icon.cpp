/*
 * Paints one picture at 16, 32, 48 and 64 pixels and gathers the four pixmaps into one QIcon, from
 * which Qt picks the size nearest each use.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qxapp {

QIcon MakeAppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels the factor is 0.25, so the frame drawn at (4, 8, 56, 48) covers (1, 2, 14, 12).
    p.scale(size / 64.0, size / 64.0);  // drawn on the SVG's 64-unit grid
    p.setPen(QPen(QColor(0x44, 0x55, 0x6a), 2));
    p.setBrush(QColor(0xdf, 0xe6, 0xee));
    p.drawRoundedRect(QRectF(4, 8, 56, 48), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7e, 0xa2, 0x7a));
    p.drawPolygon(QPolygonF({{8, 48}, {24, 30}, {34, 40}, {42, 32}, {56, 48}}));
    p.setBrush(QColor(0xe8, 0xc1, 0x5a));
    p.drawEllipse(QPointF(46, 20), 5, 5);
    QPen dash(QColor(0xc0, 0x39, 0x2b), 2.5);
    // Qt counts dash lengths in pen widths, so dividing by the 2.5 width gives dashes 4 and gaps 2
    // grid units long.
    dash.setDashPattern({4 / 2.5, 2 / 2.5});
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(14, 16, 22, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2c, 0x3e, 0x50));
    p.drawPolygon(QPolygonF({{40, 60}, {58, 10}, {62, 12}, {46, 60}}));
    p.setBrush(QColor(0x1a, 0x25, 0x2f));
    p.drawPolygon(QPolygonF({{40, 60}, {43, 52}, {46, 60}}));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace qxapp
