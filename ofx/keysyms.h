/*
 * Supplies the key codes of interact key actions: kOfxPropKeySym carries one of the numbers below
 * and kOfxPropKeyString the key's text. Only a subset of keys has a name here, so other codes can
 * still arrive.
 */
#pragma once
// OpenFX key symbols (the X11 keysym values) and the key properties of the
// interact key actions.

#ifdef __cplusplus
extern "C" {
#endif

// The standard spells these values with a leading "k".
#define kOfxPropKeySym "kOfxPropKeySym"
#define kOfxPropKeyString "kOfxPropKeyString"

// Zero stands for a key the host cannot name.
#define kOfxKey_Unknown 0x0
#define kOfxKey_BackSpace 0xff08
#define kOfxKey_Tab 0xff09
#define kOfxKey_Return 0xff0d
#define kOfxKey_Escape 0xff1b
#define kOfxKey_Delete 0xffff
#define kOfxKey_Home 0xff50
#define kOfxKey_Left 0xff51
#define kOfxKey_Up 0xff52
#define kOfxKey_Right 0xff53
#define kOfxKey_Down 0xff54
#define kOfxKey_Page_Up 0xff55
#define kOfxKey_Page_Down 0xff56
#define kOfxKey_End 0xff57
#define kOfxKey_KP_Enter 0xff8d
#define kOfxKey_Shift_L 0xffe1
#define kOfxKey_Shift_R 0xffe2
#define kOfxKey_Control_L 0xffe3
#define kOfxKey_Control_R 0xffe4
#define kOfxKey_Caps_Lock 0xffe5
#define kOfxKey_Meta_L 0xffe7
#define kOfxKey_Meta_R 0xffe8
#define kOfxKey_Alt_L 0xffe9
#define kOfxKey_Alt_R 0xffea
#define kOfxKey_Super_L 0xffeb
#define kOfxKey_Super_R 0xffec
// Printable keys use their character code, so letters and digits run in order: kOfxKey_A + n is
// the nth capital letter for n from 0 to 25, and kOfxKey_0 + n the digit n.
#define kOfxKey_space 0x020
#define kOfxKey_plus 0x02b
#define kOfxKey_minus 0x02d
#define kOfxKey_equal 0x03d
#define kOfxKey_0 0x030
#define kOfxKey_1 0x031
#define kOfxKey_9 0x039
#define kOfxKey_A 0x041
#define kOfxKey_R 0x052
#define kOfxKey_Z 0x05a
#define kOfxKey_a 0x061
#define kOfxKey_r 0x072
#define kOfxKey_z 0x07a

#ifdef __cplusplus
}
#endif
