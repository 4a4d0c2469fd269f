#pragma once

#include <cstdint>
#include <vector>

// Builds one line of the update library's log: texts and numbers appended in turn, handed on as a
// NUL-terminated byte string. Made for one message and dropped after it; not shared between threads.
//
// Numbers are written in decimal unless the base is 2, which writes upper-case hexadecimal. A width
// from 1 makes every number exactly that many characters: padded on the left with the fill
// character, or all asterisks when the digits do not fit. Widths above 31 count as 31.
class CLogStream
{
public:
    static constexpr std::int32_t MaxWidth = 31;

    CLogStream();

    const char* c_str() const { return text.data(); }

    CLogStream& operator<<(const char* s);
    CLogStream& operator<<(unsigned char value);
    CLogStream& operator<<(signed char value);
    CLogStream& operator<<(unsigned short value);
    CLogStream& operator<<(short value);
    CLogStream& operator<<(unsigned int value);
    CLogStream& operator<<(int value);
    CLogStream& operator<<(unsigned long value);
    CLogStream& operator<<(long value);
    CLogStream& operator<<(unsigned long long value);
    CLogStream& operator<<(long long value);
    // A plain char would be written as its number; say which kind is meant instead.
    CLogStream& operator<<(char) = delete;

    CLogStream& setBase(std::int32_t value);
    CLogStream& setWidth(std::int32_t value);
    CLogStream& setFill(char value);

private:
    template <typename T>
    CLogStream& appendNumber(const char* decimal, const char* hexadecimal, T value);
    void append(const char* s, std::size_t n);

    std::int32_t base = 1;
    std::int32_t width = -1;
    char fill = ' ';
    std::vector<char> text;
};

// Numbers as text into a caller's buffer of `size` bytes, which is first set to zero bytes; nothing is
// written when size is 0. At most size characters are written, the most significant first, so a text
// as long as the buffer has no NUL after it.
void UInt64ToHex(std::uint64_t value, char* buffer, std::uint32_t size); // upper-case, no leading zeros
void UInt64ToDec(std::uint64_t value, char* buffer, std::uint32_t size);
void Int64ToDec(std::int64_t value, char* buffer, std::uint32_t size); // "-" counts in the size
