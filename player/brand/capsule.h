#pragma once
// The shapes the brand views fill and stroke: a capsule (ends of half the height) and a rounded
// rectangle, and the same shapes inset, so a border drawn inside the edge keeps the frame's size.
#include <QPainterPath>
#include <QRectF>

namespace tamsel::player::brand {

QPainterPath capsule(const QRectF& frame);
QPainterPath roundedRect(const QRectF& frame, double radius);
// A stroke of `width` inside the edge of `shape` (a capsule, or rounded with `radius` > 0).
QPainterPath insideStroke(const QRectF& frame, double width, double radius = -1);

}  // namespace tamsel::player::brand
