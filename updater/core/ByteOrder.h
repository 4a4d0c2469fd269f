#pragma once

#include <cstdint>

// Integers in a fixed byte order at a byte pointer, without any alignment demand. The writers store
// the bytes at the pointer, the readers assemble them; a 64-bit value travels as its low and high
// 32-bit halves. The update protocol uses the big-endian 16 and 32-bit forms.

void writeU16BE(std::uint8_t* p, std::uint16_t value);
std::uint16_t readU16BE(const std::uint8_t* p);
void writeU32BE(std::uint8_t* p, std::uint32_t value);
std::uint32_t readU32BE(const std::uint8_t* p);
void writeU64BE(std::uint8_t* p, std::uint32_t low, std::uint32_t high);
void readU64BE(const std::uint8_t* p, std::uint32_t& low, std::uint32_t& high);

void writeU16LE(std::uint8_t* p, std::uint16_t value);
std::uint16_t readU16LE(const std::uint8_t* p);
void writeU32LE(std::uint8_t* p, std::uint32_t value);
std::uint32_t readU32LE(const std::uint8_t* p);
void writeU64LE(std::uint8_t* p, std::uint32_t low, std::uint32_t high);
void readU64LE(const std::uint8_t* p, std::uint32_t& low, std::uint32_t& high);
