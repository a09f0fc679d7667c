#pragma once
// How the map view draws a decoded feature, by its kind and Garmin type: a few plain
// styles (roads, tracks, railways, water, green areas, built-up areas, boundaries,
// contours, points), each with its colours, width and drawing layer.

#include <QColor>
#include <cstdint>

#include "trevask/content/tile_content.h"

enum class FeatureClass {
    Hidden,  // drawn as nothing: the map's background and coverage areas
    Area,    // any other area (built-up, industrial, parking)
    Green,   // parks, woods, golf courses, cemeteries
    Water,   // seas, lakes, rivers as areas, glaciers
    Contour,
    Boundary,
    Waterway,   // rivers, streams, canals, shorelines
    Track,      // trails, unpaved roads, paths
    Road,       // streets and other roads
    MajorRoad,  // motorways, trunk and principal roads
    Railway,
    Ferry,
    Point,
};

struct FeatureStyle {
    FeatureClass featureClass = FeatureClass::Hidden;
    int layer = 0;     // lower layers are drawn first
    QColor pen;        // outline or line colour; invalid: none
    QColor brush;      // fill of areas; invalid: none
    double width = 1;  // line width in pixels
};

FeatureClass featureClassOf(FeatureKind kind, uint16_t type);
FeatureStyle styleOf(FeatureClass featureClass);
inline FeatureStyle styleOf(FeatureKind kind, uint16_t type)
{
    return styleOf(featureClassOf(kind, type));
}
