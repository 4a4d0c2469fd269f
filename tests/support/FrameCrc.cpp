#include "support/FrameCrc.h"

#include "installation_settings.h"

#include <zlib.h>

namespace KiroTest {

std::uint32_t frameCrc(const QByteArray &bytes)
{
    return static_cast<std::uint32_t>(crc32(InstallationSettings::frameCrcStart,
                                            reinterpret_cast<const Bytef *>(bytes.constData()),
                                            static_cast<uInt>(bytes.size())));
}

QByteArray sealFrame(const QByteArray &bytes)
{
    const std::uint32_t crc = frameCrc(bytes);
    QByteArray out = bytes;
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out;
}

QByteArray hexBytes(const char *text)
{
    QByteArray compact(text);
    compact.replace(' ', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromHex(compact);
}

} // namespace KiroTest
