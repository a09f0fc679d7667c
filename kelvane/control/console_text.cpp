#include "kelvane/control/console_text.h"

#include <QRegularExpression>

#include "trevask/core/shown_text.h"

void ConsoleText::append(const QString& raw)
{
    const QString piece = QString::fromStdString(shownText(raw.toStdString(), TextBytes::Utf8, LineBreaks::Kept));
    for (QChar c : piece) {
        if (pendingReturn_) {
            pendingReturn_ = false;
            if (c == u'\n') {
                text_ += u'\n';
                sinceReturn_.clear();
                continue;
            }
            text_.truncate(text_.lastIndexOf(u'\n') + 1);  // back to the start of the line
        }
        if (c == u'\r') {
            pendingReturn_ = true;
            sinceReturn_ = QStringLiteral("\r");
            continue;
        }
        text_ += c;
        if (c == u'\n') {
            sinceReturn_.clear();
        } else if (!sinceReturn_.isEmpty() && sinceReturn_.size() < 16) {
            sinceReturn_ += c;
            // The percentage line: a carriage return, the number, padding and "%".
            static const QRegularExpression percentLine(QStringLiteral("^\\r\\s*(\\d{1,3})\\s*%$"));
            const QRegularExpressionMatch m = percentLine.match(sinceReturn_);
            if (m.hasMatch())
                percent_ = qMin(m.captured(1).toInt(), 100);
        }
    }
}
