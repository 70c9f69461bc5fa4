#pragma once
// One hexadecimal digit of the adapter's frames and of Intel HEX records, either case.

//! The digit's value, or -1 for any other character.
constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
