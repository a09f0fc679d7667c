#include "kelvane/mapview/tile_drawing.h"

#include <algorithm>

#include "kelvane/mapview/map_viewport.h"

TileDrawing drawingOf(const std::vector<TileContent>& maps)
{
    TileDrawing drawing;
    for (const TileContent& map : maps) {
        drawing.outlines.push_back(worldRect(map.bounds.north, map.bounds.east, map.bounds.south, map.bounds.west));
        for (const MapFeature& f : map.features) {
            const FeatureClass c = featureClassOf(f.kind, f.type);
            if (c == FeatureClass::Hidden || f.points.empty())
                continue;
            DrawnFeature drawn{c, f.kind, {}, {}};
            drawn.points.reserve(qsizetype(f.points.size()));
            for (const GeoPoint& p : f.points)
                drawn.points.append(toWorld(p.latitude, p.longitude));
            drawn.bounds = drawn.points.boundingRect();
            drawing.pointCount += drawn.points.size();
            drawing.features.push_back(std::move(drawn));
        }
    }
    std::stable_sort(drawing.features.begin(), drawing.features.end(),
                     [](const DrawnFeature& a, const DrawnFeature& b) {
                         return styleOf(a.featureClass).layer < styleOf(b.featureClass).layer;
                     });
    return drawing;
}
