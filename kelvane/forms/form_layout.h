#pragma once
// What the hand-placed forms share: controls named as the program names them, placed in
// twips (the unit the windows were designed in, 15 to the pixel), and the two looks the
// forms use for emphasis.

#include <QFont>
#include <QPalette>
#include <QRect>
#include <QWidget>

namespace form_layout {

inline int pixelsOf(int twips)
{
    return (twips + 7) / 15;
}

inline QRect twips(int left, int top, int width, int height)
{
    return QRect(pixelsOf(left), pixelsOf(top), pixelsOf(width), pixelsOf(height));
}

template <typename W>
W* named(W* widget, const char* name, QRect geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

inline void paintRed(QWidget* w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    p.setColor(QPalette::ButtonText, Qt::red);
    w->setPalette(p);
}

inline void makeBold(QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
}

}  // namespace form_layout
