#pragma once

#include "glove/glove_command_protocol.h"

#include <QByteArray>

namespace tav::fw::test {

inline QByteArray le32(quint32 value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// The two-value device replies: ack (value0), CRC and program ack (value1).
inline QByteArray valuesReply(quint16 code, quint32 value0, quint32 value1)
{
    return buildFactoryFrame(code, le32(value0) + le32(value1));
}

}  // namespace tav::fw::test
