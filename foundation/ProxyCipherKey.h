#pragma once

#include <QtGlobal>

// The installation's key and vector of the stored proxy password, put together from the two parts the
// program holds of each, for one encipherment or decipherment, and wiped when the object goes. The
// program file holds neither value as it is. Made on the stack by Config for each call; any thread.
class ProxyCipherKey
{
public:
    ProxyCipherKey();
    ~ProxyCipherKey();
    ProxyCipherKey(const ProxyCipherKey&) = delete;
    ProxyCipherKey& operator=(const ProxyCipherKey&) = delete;

    const quint8* key() const { return keyBytes; }
    const quint8* iv() const { return ivBytes; }

private:
    quint8 keyBytes[16];
    quint8 ivBytes[16];
};
