/*
 * Turns values into text in two ways: the stream collects a log line in a growing byte vector, and
 * the free functions fill a caller's fixed buffer. The stream's number operators differ only in
 * their printf formats and meet in appendNumber, which applies the base, width and fill set
 * before. These settings stay in force for later numbers until they are changed, and texts pass
 * through unpadded.
 */
#include "updater/core/CLogStream.h"

#include <cstdio>
#include <cstring>

namespace
{

// The fixed work area a number is formatted in; its last byte is the terminator.
constexpr std::size_t WorkArea = 32;

// Digits of value in the given radix, least significant first, into out; returns their count.
std::size_t reversedDigits(std::uint64_t value, unsigned radix, char* out)
{
    static const char digits[] = "0123456789ABCDEF";
    std::size_t n = 0;
    // The body runs once even for 0, which gives the digit "0". A 64-bit value has at most 20
    // decimal digits, so the work area holds them.
    do {
        out[n++] = digits[value % radix];
        value /= radix;
    } while (value != 0);
    return n;
}

void writeNumber(bool negative, std::uint64_t magnitude, unsigned radix, char* buffer, std::uint32_t size)
{
    if (size == 0)
        return;
    std::memset(buffer, 0, size);
    char reversed[WorkArea];
    const std::size_t n = reversedDigits(magnitude, radix, reversed);
    std::uint32_t at = 0;
    if (negative)
        buffer[at++] = '-';
    // The digits were collected backwards, so -45 arrives as "54" and is written as "-45"; the
    // loop stops at size even if digits remain.
    for (std::size_t i = 0; i < n && at < size; ++i)
        buffer[at++] = reversed[n - 1 - i];
}

} // namespace

CLogStream::CLogStream()
    : text(1, '\0')
{
}

void CLogStream::append(const char* s, std::size_t n)
{
    // Inserting before the last element keeps the terminator at the end, which c_str relies on.
    text.insert(text.end() - 1, s, s + n);
}

CLogStream& CLogStream::operator<<(const char* s)
{
    if (s)
        append(s, std::strlen(s));
    return *this;
}

template <typename T>
CLogStream& CLogStream::appendNumber(const char* decimal, const char* hexadecimal, T value)
{
    char digits[WorkArea];
    // The format has to match T. Hexadecimal shows the bit pattern in T's own width: a signed char
    // of -1 becomes FF.
    int n = std::snprintf(digits, sizeof digits, base == 2 ? hexadecimal : decimal, value);
    if (n < 0)
        n = 0;
    if (width < 1) {
        append(digits, std::size_t(n));
        return *this;
    }
    const int w = width > MaxWidth ? MaxWidth : width;
    char padded[WorkArea];
    if (n > w) {
        std::memset(padded, '*', std::size_t(w));
    } else {
        // With width 5 and fill '0', 42 has n = 2: three fill characters and then the digits give
        // "00042".
        std::memset(padded, fill, std::size_t(w - n));
        std::memcpy(padded + (w - n), digits, std::size_t(n));
    }
    append(padded, std::size_t(w));
    return *this;
}

CLogStream& CLogStream::operator<<(unsigned char value)
{
    return appendNumber("%hhu", "%hhX", value);
}
CLogStream& CLogStream::operator<<(signed char value)
{
    return appendNumber("%hhd", "%hhX", value);
}
CLogStream& CLogStream::operator<<(unsigned short value)
{
    return appendNumber("%hu", "%hX", value);
}
CLogStream& CLogStream::operator<<(short value)
{
    return appendNumber("%hd", "%hX", value);
}
CLogStream& CLogStream::operator<<(unsigned int value)
{
    return appendNumber("%u", "%X", value);
}
CLogStream& CLogStream::operator<<(int value)
{
    return appendNumber("%d", "%X", value);
}
CLogStream& CLogStream::operator<<(unsigned long value)
{
    return appendNumber("%lu", "%lX", value);
}
CLogStream& CLogStream::operator<<(long value)
{
    return appendNumber("%ld", "%lX", value);
}
CLogStream& CLogStream::operator<<(unsigned long long value)
{
    return appendNumber("%llu", "%llX", value);
}
CLogStream& CLogStream::operator<<(long long value)
{
    return appendNumber("%lld", "%llX", value);
}

CLogStream& CLogStream::setBase(std::int32_t value)
{
    base = value;
    return *this;
}

CLogStream& CLogStream::setWidth(std::int32_t value)
{
    width = value;
    return *this;
}

CLogStream& CLogStream::setFill(char value)
{
    fill = value;
    return *this;
}

void UInt64ToHex(std::uint64_t value, char* buffer, std::uint32_t size)
{
    writeNumber(false, value, 16, buffer, size);
}

void UInt64ToDec(std::uint64_t value, char* buffer, std::uint32_t size)
{
    writeNumber(false, value, 10, buffer, size);
}

void Int64ToDec(std::int64_t value, char* buffer, std::uint32_t size)
{
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    const bool negative = value < 0;
    // For -1 the cast yields 2^64 - 1, and subtracting that from 0 wraps round to 1.
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(value) : std::uint64_t(value);
    writeNumber(negative, magnitude, 10, buffer, size);
}
