#pragma once

#include <QString>

namespace tav {

// The log text of an upgrade service: timestamped lines, bounded so that a
// standby that waits for hours for a re-plug cannot grow it without limit;
// the oldest lines go first.
class UpgradeLog {
public:
    static constexpr int kMaxLines = 2000;

    // Appends "[hh:mm:ss.zzz] text" (local time).
    void append(const QString& text);
    void clear();
    const QString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }

private:
    QString text_;
    int lines_ = 0;
};

}  // namespace tav
