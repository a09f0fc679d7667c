/*
 * Sorts a decoded feature into one of a few classes by its kind and Garmin type code, then gives
 * each class a fixed style. `featureClassOf` sends polygons to `areaClass` and polylines to
 * `lineClass`, which test the type against ranges of codes; every point falls into one class.
 * `styleOf` turns a class into its layer, pen, brush and width, and the header's two-argument
 * `styleOf` chains both steps. Nothing here keeps state.
 */
#include "kelvane/mapview/feature_style.h"

namespace {

// Inclusive at both ends: `in(t, 0x28, 0x29)` holds for 0x28 and for 0x29.
bool in(uint16_t type, uint16_t first, uint16_t last)
{
    return type >= first && type <= last;
}

// Garmin's area types, as mkgmap's default style and the published type lists give them.
FeatureClass areaClass(uint16_t t)
{
    if (t == 0x4a || t == 0x4b)
        return FeatureClass::Hidden;  // definition area and background
    if (in(t, 0x28, 0x29) || t == 0x32 || t == 0x3b || in(t, 0x3c, 0x49) || t == 0x4c || t == 0x4d)
        return FeatureClass::Water;
    if (in(t, 0x14, 0x1a) || in(t, 0x1e, 0x20) || in(t, 0x4e, 0x53))
        return FeatureClass::Green;
    // Any type not matched above, such as 0x01, is drawn as a plain area.
    return FeatureClass::Area;
}

FeatureClass lineClass(uint16_t t)
{
    if (in(t, 0x01, 0x03) || t == 0x0b)
        return FeatureClass::MajorRoad;
    if (in(t, 0x04, 0x09) || t == 0x0c)
        return FeatureClass::Road;
    if (t == 0x0a || t == 0x16 || in(t, 0x0d, 0x0f) || t == 0x2a || t == 0x2b)
        return FeatureClass::Track;
    if (t == 0x14)
        return FeatureClass::Railway;
    if (t == 0x1a || t == 0x1b)
        return FeatureClass::Ferry;
    if (t == 0x15 || t == 0x18 || t == 0x1f || t == 0x26)
        return FeatureClass::Waterway;
    if (in(t, 0x1c, 0x1e))
        return FeatureClass::Boundary;
    if (in(t, 0x20, 0x25))
        return FeatureClass::Contour;
    return FeatureClass::Track;  // an unknown line is drawn thin and plain
}

}  // namespace

FeatureClass featureClassOf(FeatureKind kind, uint16_t type)
{
    switch (kind) {
    case FeatureKind::Polygon:
        return areaClass(type);
    case FeatureKind::Polyline:
        return lineClass(type);
    case FeatureKind::Point:
        return FeatureClass::Point;
    }
    // Reached only for a kind other than the three handled above.
    return FeatureClass::Hidden;
}

FeatureStyle styleOf(FeatureClass c)
{
    using C = FeatureClass;
    switch (c) {
    case C::Hidden:
        // Invalid pen and brush with width 0: a feature of this class leaves no mark.
        return {c, 0, {}, {}, 0};
    case C::Area:
        return {c, 1, {}, QColor(226, 220, 208), 1};
    case C::Green:
        return {c, 2, {}, QColor(196, 226, 178), 1};
    case C::Water:
        return {c, 3, QColor(120, 170, 215), QColor(170, 208, 238), 1};
    case C::Contour:
        return {c, 4, QColor(200, 170, 130), {}, 1};
    case C::Boundary:
        return {c, 5, QColor(150, 110, 170), {}, 1};
    case C::Waterway:
        return {c, 6, QColor(90, 150, 210), {}, 2};
    case C::Track:
        return {c, 7, QColor(150, 120, 90), {}, 1};
    case C::Road:
        return {c, 8, QColor(110, 110, 110), {}, 1.5};
    case C::MajorRoad:
        return {c, 9, QColor(210, 120, 50), {}, 2.5};
    case C::Railway:
        return {c, 10, QColor(70, 70, 70), {}, 1.5};
    case C::Ferry:
        return {c, 10, QColor(60, 110, 190), {}, 1};
    case C::Point:
        return {c, 11, QColor(190, 40, 60), {}, 4};
    }
    // A default `FeatureStyle`: Hidden, layer 0, no colours.
    return {};
}
