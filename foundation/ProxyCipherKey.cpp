#include "ProxyCipherKey.h"

#include "Aes.h"
#include "installation_settings.h"

#include <cstdint>

namespace
{

// The parts are read through volatile, so the compiler cannot join them into the plain value while it
// builds the program.
void unmask(quint8 out[16], const volatile std::uint8_t* masked, const volatile std::uint8_t* mask)
{
    for (int i = 0; i < 16; ++i)
        out[i] = quint8(masked[i] ^ mask[i]);
}

} // namespace

ProxyCipherKey::ProxyCipherKey()
{
    unmask(keyBytes, InstallationSettings::proxyPasswordKeyMasked, InstallationSettings::proxyPasswordKeyMask);
    unmask(ivBytes, InstallationSettings::proxyPasswordIvMasked, InstallationSettings::proxyPasswordIvMask);
}

ProxyCipherKey::~ProxyCipherKey()
{
    aesSecureZero(keyBytes, sizeof keyBytes);
    aesSecureZero(ivBytes, sizeof ivBytes);
}
