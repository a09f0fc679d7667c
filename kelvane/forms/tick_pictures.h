#pragma once
// The three 15 by 15 pictures of the tick column, drawn rather than loaded.

#include <QPixmap>

namespace tick_pictures {
QPixmap unchecked();  // empty box
QPixmap checked();    // box with a blue tick
QPixmap noFile();     // box with a red cross
}  // namespace tick_pictures
