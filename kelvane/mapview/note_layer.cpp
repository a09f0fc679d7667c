/*
 * Keeps at most one short text per alignment and paints each one in a rounded box at that place in
 * the view. setNote and setFont emit changed. paint reads the stored notes and the font at the
 * moment it runs, placing each box from the viewport's current size.
 */
#include "kelvane/mapview/note_layer.h"

#include <QFontMetrics>
#include <QPainter>

void NoteLayer::setNote(Qt::Alignment place, const QString& text)
{
    // Setting the same text again emits nothing. Removing an absent note also emits nothing, since
    // value() returns an empty string for a missing place.
    if (notes_.value(int(place)) == text)
        return;
    if (text.isEmpty())
        notes_.remove(int(place));
    else
        notes_.insert(int(place), text);
    emit changed();
}

void NoteLayer::setFont(const QFont& font)
{
    font_ = font;
    emit changed();
}

void NoteLayer::paint(QPainter& p, const MapViewport& viewport)
{
    if (notes_.isEmpty())
        return;
    const int width = int(viewport.size().width()), height = int(viewport.size().height());
    const QFontMetrics fm(font_);
    p.save();
    p.setFont(font_);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (auto it = notes_.cbegin(); it != notes_.cend(); ++it) {
        const Qt::Alignment place(it.key());
        // The box is the text's width plus 12 px and its line height plus 6 px, leaving 6 px on
        // the sides and 3 px above and below.
        QRect box(0, 0, fm.horizontalAdvance(it.value()) + 12, fm.height() + 6);
        // Left wins over right, and top wins over bottom, when both are set. With neither, the box
        // is centred on that axis.
        if (place & Qt::AlignLeft)
            box.moveLeft(6);
        else if (place & Qt::AlignRight)
            box.moveRight(width - 6);
        else
            box.moveLeft((width - box.width()) / 2);
        if (place & Qt::AlignTop)
            box.moveTop(6);
        else if (place & Qt::AlignBottom)
            box.moveBottom(height - fm.height() - 10);
        else
            box.moveTop((height - box.height()) / 2);
        p.setPen(QColor(160, 160, 160));
        p.setBrush(QColor(255, 255, 255, 225));
        p.drawRoundedRect(box, 3, 3);
        p.setPen(QColor(30, 30, 30));
        p.drawText(box, Qt::AlignCenter, it.value());
    }
    p.restore();
}
