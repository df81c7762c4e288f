// The key codes of a PC keyboard as the door sees them: ordinary characters as their code,
// extended keys as their scan code x 256 (KEYCODE of the two-byte key text NUL, scan code).
#pragma once

namespace varnelle::pc_key {

// Ordinary characters with a meaning of their own.
inline constexpr int kBackspace = 8;
inline constexpr int kEnter = 13;
inline constexpr int kEsc = 27;
inline constexpr int kDel127 = 127;  // what terminals send for backspace; the door takes it as 8

// Extended keys.
inline constexpr int kUp = 0x4800, kDown = 0x5000, kRight = 0x4D00, kLeft = 0x4B00;
inline constexpr int kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100;
inline constexpr int kIns = 0x5200, kDel = 0x5300, kShiftTab = 0x0F00;
inline constexpr int kF1 = 0x3B00, kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00;
inline constexpr int kF6 = 0x4000, kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400;
inline constexpr int kF11 = 0x8500, kF12 = 0x8600;
inline constexpr int kAltX = 0x2D00, kAltN = 0x3100;

// Alt with a letter: the PC's scan code of the letter x 256, or 0 for any other byte.
constexpr int alt_letter(unsigned char b) {
    constexpr unsigned char kScan[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a-m
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n-z
    };
    if (b >= 'a' && b <= 'z') return kScan[b - 'a'] << 8;
    if (b >= 'A' && b <= 'Z') return kScan[b - 'A'] << 8;
    return 0;
}

}  // namespace varnelle::pc_key
