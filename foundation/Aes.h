#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// AES-128 (FIPS-197) with CBC chaining, used for the stored proxy password.
//
// Framed form of the data: n (4 bytes, little-endian), the n data bytes, then the pad 0, 1, ..., k - 1
// with k = 16 - ((n + 4) mod 16), so the framed length is a positive multiple of 16. The stored blob is
// the CBC encipherment of that, nothing added.

// Frames data and enciphers it; true on success.
bool aesEncryptFramed(const quint8 key[16], const quint8 iv[16], const QByteArray& data, QByteArray& output);
// Deciphers and unframes; false with an empty output when the blob is empty, not a multiple of 16, or
// its length prefix does not fit.
bool aesDecryptFramed(const quint8 key[16], const quint8 iv[16], const QByteArray& blob, QByteArray& output);

// CBC in place; iv is updated to the last cipher block. Encrypt returns -1 (and does nothing) when
// length is not a multiple of 16; decrypt expects a positive multiple of 16 and returns 0.
int aesCbcEncrypt(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16]);
int aesCbcDecrypt(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16]);
// Forwarding wrappers of the two above.
int aesEncryptBuffer(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16]);
int aesDecryptBuffer(const quint8 key[16], quint8* buffer, quint32 length, quint8 iv[16]);

// Key expansion to the 176-byte schedule, and one block enciphered / deciphered in place.
void aesExpandKey(const quint8 key[16], quint8 schedule[176]);
void aesEncryptBlock(const quint8 schedule[176], quint8 block[16]);
void aesDecryptBlock(const quint8 schedule[176], quint8 block[16]);

// Zeroes n bytes in a way the compiler does not drop: for key material and plaintext copies.
void aesSecureZero(void* p, size_t n);

// Block helpers.
void aesTranspose(quint8 block[16]);    // row-major to column-major state
void aesUntranspose(quint8 block[16]);  // and back
quint8 aesMultiply(quint8 a, quint8 b); // multiplication in GF(2^8)
void aesSubstitute(quint8 block[16], const quint8 table[256]);
void aesXorBlock(quint8 block[16], const quint8 other[16]);
void aesXorBlockInto(quint8 out[16], const quint8 a[16], const quint8 b[16]);

// Whole files: read in blocks of 1024 bytes, each enciphered separately from the same vector, behind a
// one-byte header holding 16 minus the source size modulo 16 (the zero fill of the last block; 16 means
// none). True on success.
bool aesEncryptFile(const quint8 key[16], const quint8 iv[16], const QString& source, const QString& target);
bool aesDecryptFile(const quint8 key[16], const quint8 iv[16], const QString& source, const QString& target);
