/*
 * Implements AES-128 on 16-byte blocks with table lookups and byte arithmetic, and builds CBC
 * buffers, a length-prefixed byte array form and a file form on top. The CBC functions expand the
 * key into a local schedule, run the block functions over the buffer in place and wipe the
 * schedule before returning. They also advance the caller's vector, so the framed and file
 * functions hand them a copy and leave their own iv argument unchanged. Encryption and decryption
 * read the same schedule, one from its start and the other from its end.
 */
#include "Aes.h"

#include <QFile>

#include <cstring>

namespace
{

// Used for the rounds of encryption and also by the key expansion, so decryption depends on it
// too. It must remain the exact inverse of invSbox, or blocks no longer decipher to what was
// enciphered.
const quint8 sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

const quint8 invSbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb, 0x7c, 0xe3, 0x39,
    0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb, 0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2,
    0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e, 0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76,
    0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25, 0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc,
    0x5d, 0x65, 0xb6, 0x92, 0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d,
    0x84, 0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06, 0xd0, 0x2c,
    0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b, 0x3a, 0x91, 0x11, 0x41, 0x4f,
    0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73, 0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85,
    0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e, 0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62,
    0x0e, 0xaa, 0x18, 0xbe, 0x1b, 0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd,
    0x5a, 0xf4, 0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f, 0x60,
    0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef, 0xa0, 0xe0, 0x3b, 0x4d,
    0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61, 0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6,
    0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Indexed by i / 4 - 1 in aesExpandKey, where i runs over 4, 8, ..., 40, so exactly the indexes 0
// to 9 are used.
const quint8 rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Doubles x in GF(2^8). When the top bit is set, the shift overflows the byte and 0x1b folds the
// overflow back in: 0x57 gives 0xae, while 0x80 gives 0x1b.
inline quint8 xtime(quint8 x)
{
    return quint8((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// The state is kept as the 16 input bytes in order: byte 4 * c + r is row r of column c.
void addRoundKey(quint8 s[16], const quint8* roundKey)
{
    for (int i = 0; i < 16; ++i)
        s[i] ^= roundKey[i];
}

// Rotates row r left by r columns, so row 0 stays put. With r = 1, byte 5 moves to 1 and byte 1
// wraps round to 13. The copy is needed because source bytes would otherwise be overwritten before
// they are read.
void shiftRows(quint8 s[16])
{
    quint8 t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[4 * c + r] = s[4 * ((c + r) % 4) + r];
    std::memcpy(s, t, 16);
}

// Same index pairs as shiftRows with source and destination exchanged: byte 1 goes back to 5.
void invShiftRows(quint8 s[16])
{
    quint8 t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[4 * ((c + r) % 4) + r] = s[4 * c + r];
    std::memcpy(s, t, 16);
}

// Multiplies each column by the matrix with rows rotated from 2, 3, 1, 1; xtime(a) ^ a is the
// product by 3. The column db 13 53 45 becomes 8e 4d a1 bc.
void mixColumns(quint8 s[16])
{
    for (int c = 0; c < 4; ++c) {
        quint8* col = s + 4 * c;
        // All four inputs are saved first, since each output depends on all of them and the column
        // is overwritten in place.
        const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = quint8(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
        col[1] = quint8(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
        col[2] = quint8(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
        col[3] = quint8((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
    }
}

// Undoes mixColumns with the factors 14, 11, 13 and 9. The column 1, 0, 0, 0 is mixed to 2, 1, 1,
// 3, and the first line here turns that into 28 ^ 11 ^ 13 ^ 27 = 1 again.
void invMixColumns(quint8 s[16])
{
    for (int c = 0; c < 4; ++c) {
        quint8* col = s + 4 * c;
        const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = quint8(aesMultiply(a0, 14) ^ aesMultiply(a1, 11) ^ aesMultiply(a2, 13) ^ aesMultiply(a3, 9));
        col[1] = quint8(aesMultiply(a0, 9) ^ aesMultiply(a1, 14) ^ aesMultiply(a2, 11) ^ aesMultiply(a3, 13));
        col[2] = quint8(aesMultiply(a0, 13) ^ aesMultiply(a1, 9) ^ aesMultiply(a2, 14) ^ aesMultiply(a3, 11));
        col[3] = quint8(aesMultiply(a0, 11) ^ aesMultiply(a1, 13) ^ aesMultiply(a2, 9) ^ aesMultiply(a3, 14));
    }
}

} // namespace

void aesSecureZero(void* p, size_t n)
{
    // Volatile writes must be carried out even when the buffer is never read again, as with a
    // local array about to go out of scope.
    volatile quint8* v = static_cast<volatile quint8*>(p);
    while (n--)
        *v++ = 0;
}

// Shift-and-add multiplication in which adding is XOR: a is doubled once per bit of b and added
// where that bit is set. For 0x57 times 0x13 the terms are 0x57, 0xae and 0x07, giving 0xfe.
quint8 aesMultiply(quint8 a, quint8 b)
{
    quint8 result = 0;
    while (b) {
        if (b & 1)
            result ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return result;
}

void aesSubstitute(quint8 block[16], const quint8 table[256])
{
    for (int i = 0; i < 16; ++i)
        block[i] = table[block[i]];
}

void aesXorBlock(quint8 block[16], const quint8 other[16])
{
    for (int i = 0; i < 16; ++i)
        block[i] ^= other[i];
}

// The output may be the same array as either input, because each index is read before it is
// written.
void aesXorBlockInto(quint8 out[16], const quint8 a[16], const quint8 b[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = quint8(a[i] ^ b[i]);
}

// Moves byte 4 * r + c to 4 * c + r, so byte 1 goes to 4. The block functions already take their
// bytes in column order and need no such step.
void aesTranspose(quint8 block[16])
{
    quint8 t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t[4 * c + r] = block[4 * r + c];
    std::memcpy(block, t, 16);
}

void aesUntranspose(quint8 block[16])
{
    quint8 t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t[4 * r + c] = block[4 * c + r];
    std::memcpy(block, t, 16);
}

// Builds 44 words of 4 bytes, which make 11 round keys of 16 bytes. The first four words are the
// key itself, so the schedule is as secret as the key.
void aesExpandKey(const quint8 key[16], quint8 schedule[176])
{
    std::memcpy(schedule, key, 16);
    for (int i = 4; i < 44; ++i) {
        quint8 t[4];
        std::memcpy(t, schedule + 4 * (i - 1), 4);
        // The first word of each round key takes the previous word rotated by one byte,
        // substituted and combined with a round constant.
        if (i % 4 == 0) {
            // Saved because t[0] is overwritten before t[3] needs its old value.
            const quint8 first = t[0];
            t[0] = quint8(sbox[t[1]] ^ rcon[i / 4 - 1]);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
        }
        // Needs words i - 4 and i - 1 finished, hence the ascending order.
        for (int j = 0; j < 4; ++j)
            schedule[4 * i + j] = quint8(schedule[4 * (i - 4) + j] ^ t[j]);
    }
}

void aesEncryptBlock(const quint8 schedule[176], quint8 block[16])
{
    addRoundKey(block, schedule);
    for (int round = 1; round < 10; ++round) {
        aesSubstitute(block, sbox);
        shiftRows(block);
        mixColumns(block);
        addRoundKey(block, schedule + 16 * round);
    }
    // The last round has no mixColumns; aesDecryptBlock relies on this by starting without
    // invMixColumns.
    aesSubstitute(block, sbox);
    shiftRows(block);
    addRoundKey(block, schedule + 160);
}

void aesDecryptBlock(const quint8 schedule[176], quint8 block[16])
{
    addRoundKey(block, schedule + 160);
    for (int round = 9; round >= 1; --round) {
        invShiftRows(block);
        aesSubstitute(block, invSbox);
        // The round key must come off before invMixColumns, because encryption added it after
        // mixing. Swapping the two steps would require round keys that had themselves been passed
        // through invMixColumns.
        addRoundKey(block, schedule + 16 * round);
        invMixColumns(block);
    }
    invShiftRows(block);
    aesSubstitute(block, invSbox);
    addRoundKey(block, schedule);
}

int aesCbcEncrypt(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16])
{
    // Checked before anything is touched, so a refused call leaves buffer and iv as they were.
    // Length 0 passes and changes nothing either.
    if (length % 16 != 0)
        return -1;
    quint8 schedule[176];
    aesExpandKey(key, schedule);
    for (quint32 off = 0; off < length; off += 16) {
        quint8* block = buffer + off;
        aesXorBlock(block, iv);
        aesEncryptBlock(schedule, block);
        // The cipher block chains into the next one, and after the last it lets a caller continue
        // the chain in another call.
        std::memcpy(iv, block, 16);
    }
    aesSecureZero(schedule, sizeof schedule);
    return 0;
}

int aesCbcDecrypt(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16])
{
    quint8 schedule[176];
    aesExpandKey(key, schedule);
    // Handles whole blocks; with length 20, bytes 16 to 19 stay as they are.
    for (quint32 off = 0; off + 16 <= length; off += 16) {
        quint8* block = buffer + off;
        quint8 cipher[16];
        // Decryption overwrites the block in place, but its cipher bytes are still needed as the
        // next chaining value.
        std::memcpy(cipher, block, 16);
        aesDecryptBlock(schedule, block);
        aesXorBlock(block, iv);
        std::memcpy(iv, cipher, 16);
    }
    aesSecureZero(schedule, sizeof schedule);
    return 0;
}

int aesEncryptBuffer(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16])
{
    return aesCbcEncrypt(key, buffer, length, iv);
}

int aesDecryptBuffer(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16])
{
    return aesCbcDecrypt(key, buffer, length, iv);
}

bool aesEncryptFramed(const quint8 key[16], const quint8 iv[16], const QByteArray& data, QByteArray& output)
{
    const quint32 n = quint32(data.size());
    // Ranges from 1 to 16: n = 5 gives 7 and a frame of 16 bytes, while n = 12 gives a full 16 and
    // a frame of 32.
    const quint32 k = 16u - ((n + 4u) % 16u);
    QByteArray framed;
    framed.reserve(int(4 + n + k));
    framed.append(char(n & 0xFF));
    framed.append(char((n >> 8) & 0xFF));
    framed.append(char((n >> 16) & 0xFF));
    framed.append(char((n >> 24) & 0xFF));
    framed.append(data);
    for (quint32 i = 0; i < k; ++i)
        framed.append(char(i));

    // Cleared after data has been copied into the frame, so both may be the same object.
    output.clear();
    quint8 vector[16];
    std::memcpy(vector, iv, 16);
    const int rc = aesCbcEncrypt(key, reinterpret_cast<quint8*>(framed.data()), quint32(framed.size()), vector);
    output = framed;
    // output shares its storage with framed until this non-const data() call detaches it. The
    // zeroes therefore land in a separate copy and output keeps the cipher bytes.
    aesSecureZero(framed.data(), size_t(framed.size()));
    return rc == 0;
}

bool aesDecryptFramed(const quint8 key[16], const quint8 iv[16], const QByteArray& blob, QByteArray& output)
{
    // Clearing comes before the blob is read, so blob and output must be different objects here.
    output.clear();
    if (blob.isEmpty() || blob.size() % 16 != 0)
        return false;
    QByteArray plain = blob;
    quint8 vector[16];
    std::memcpy(vector, iv, 16);
    // The non-const data() detaches plain from blob, so the caller's blob stays enciphered.
    aesCbcDecrypt(key, reinterpret_cast<quint8*>(plain.data()), quint32(plain.size()), vector);
    if (plain.size() < 16) {
        aesSecureZero(plain.data(), size_t(plain.size()));
        return false;
    }
    const auto* p = reinterpret_cast<const quint8*>(plain.constData());
    const quint32 n = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    // Compared in 64 bits: a length near 2^32 must not wrap round and pass.
    const bool fits = quint64(n) + 4u <= quint64(plain.size());
    if (fits)
        output = plain.mid(4, int(n));
    // output holds its own copy from mid(), so wiping the plaintext does not reach it.
    aesSecureZero(plain.data(), size_t(plain.size()));
    return fits;
}

bool aesEncryptFile(const quint8 key[16], const quint8 iv[16], const QString& source, const QString& target)
{
    QFile in(source);
    QFile out(target);
    // The source is opened first; if that fails, an existing target is not truncated.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A source of 20 bytes gives 12 and one of 32 gives 16. An empty source yields a target
    // holding just this byte, 16.
    const quint8 header = quint8(16 - in.size() % 16);
    if (out.write(reinterpret_cast<const char*>(&header), 1) != 1)
        return false;
    while (!in.atEnd()) {
        QByteArray block = in.read(1024);
        if (block.isEmpty())
            return false;
        // As 1024 is a multiple of 16, full reads get no fill; a last read of 20 bytes grows to
        // 32.
        while (block.size() % 16 != 0)
            block.append('\0');
        // The vector restarts for each read, so aesDecryptFile must use the same read size of 1024
        // to restart it at the same places.
        quint8 vector[16];
        std::memcpy(vector, iv, 16);
        aesCbcEncrypt(key, reinterpret_cast<quint8*>(block.data()), quint32(block.size()), vector);
        if (out.write(block) != block.size())
            return false;
    }
    return true;
}

bool aesDecryptFile(const quint8 key[16], const quint8 iv[16], const QString& source, const QString& target)
{
    QFile in(source);
    QFile out(target);
    // Past the header byte the size must be whole cipher blocks. The target is opened after the
    // header check too, so a refused source leaves an existing target alone.
    if (!in.open(QIODevice::ReadOnly) || in.size() < 1 || (in.size() - 1) % 16 != 0)
        return false;
    char header = 0;
    if (in.read(&header, 1) != 1 || quint8(header) < 1 || quint8(header) > 16)
        return false;
    // Maps 16 to 0, meaning nothing to cut, and keeps 1 to 15.
    const qint64 fill = quint8(header) % 16;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    while (!in.atEnd()) {
        QByteArray block = in.read(1024);
        if (block.isEmpty())
            return false;
        quint8 vector[16];
        std::memcpy(vector, iv, 16);
        aesCbcDecrypt(key, reinterpret_cast<quint8*>(block.data()), quint32(block.size()), vector);
        // After the read, atEnd() marks the last block, the one carrying fill. A 33-byte source
        // with header 12 deciphers to 32 bytes and is cut to 20.
        if (in.atEnd())
            block.chop(int(qMin<qint64>(fill, block.size())));
        if (out.write(block) != block.size())
            return false;
    }
    return true;
}
