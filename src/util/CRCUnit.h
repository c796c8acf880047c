// CRC-32 of the reflected polynomial 0xEDB88320, continued from the caller's value.
//
// Unlike zlib's crc32 the value is neither inverted on entry nor on exit: the caller
// chooses the start value and keeps the raw register. CalcCRC32(s, p, n) equals
// ~crc32(~s, p, n). Calling it on consecutive pieces, each time with the previous
// result, gives the value of one call over the whole.
//
// On x86-64 processors with carry-less multiplication (PCLMULQDQ) longer buffers are folded
// 64 bytes at a time with it; elsewhere, and for short buffers, the table-driven code runs.
// Both give the same value for every start, length and alignment.
#pragma once

#include <cstdint>

namespace kvr {

// A count of 0 or less returns `start` unchanged.
uint32_t CalcCRC32(uint32_t start, const void* data, int32_t count);

// The same over a count that may pass 2 GiB.
uint32_t CalcCRC32Large(uint32_t start, const void* data, uint64_t count);

// Entry i of the byte table (the remainder of byte i).
uint32_t CRC32TableEntry(uint8_t i);

// The table-driven code alone (slicing by 16), on every processor.
uint32_t CalcCRC32Tables(uint32_t start, const void* data, uint64_t count);

// Whether this processor runs the carry-less multiplication code.
bool CRC32HasClmul();

// The carry-less multiplication code alone; call it only where CRC32HasClmul() holds.
// Buffers shorter than 64 bytes go to the tables.
uint32_t CalcCRC32Clmul(uint32_t start, const void* data, uint64_t count);

}  // namespace kvr
