#pragma once
// Short notes over the map in boxes: in the middle ("Load maps to see them here"), at the
// top left (the tile under the pointer), at the bottom right ("Reading tiles…").

#include <QFont>
#include <QMap>
#include <QString>

#include "kelvane/mapview/map_layer.h"

class NoteLayer : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;

    // The note at `place` (Qt::AlignCenter, Qt::AlignLeft | Qt::AlignTop, ...); an empty
    // text removes it.
    void setNote(Qt::Alignment place, const QString& text);
    QString note(Qt::Alignment place) const { return notes_.value(int(place)); }
    void setFont(const QFont& font);

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    QMap<int, QString> notes_;  // by place
    QFont font_;
};
