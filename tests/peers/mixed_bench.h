// A mixed bench of 127 devices for the listing: 4 FT2232H and 60 FT232R
// on bus 1, 63 FT232H on bus 2 (every ninth from the fifth at full speed),
// each at a port path of two levels, given in no order of place or kind.
// Each serial number names the device's kind and its place in its group:
// the listing must show the chips with an MPSSE first, each group by bus
// and then port path, an FT2232H as its two interfaces.
#ifndef TESTS_PEERS_MIXED_BENCH_H
#define TESTS_PEERS_MIXED_BENCH_H

namespace peer_test {

// The lines step through the devices 37 places at a time, modulo 127, with D00 to D03 counted as 0
// to 3, R00 to R59 as 4 to 63 and H00 to H62 as 64 to 126: D00 (0), R33 (37), H10 (74), H47 (111),
// then 148 - 127 = 21, R17. As 127 is prime, the walk meets each device once. A location's first
// hex digit is the bus and the other two are ports, which run from 1 to F, so R10 at 0x11F is
// followed by R11 at 0x121. A line without chip= is an FT232H.
inline const char *const mixed_bench_scenario = R"(device chip=ft2232h serial=D00 location=0x111
device chip=ft232r serial=R33 location=0x138
device serial=H10 location=0x21B
device serial=H47 location=0x243
device chip=ft232r serial=R17 location=0x127
device chip=ft232r serial=R54 location=0x14E
device serial=H31 location=0x232 speed=full
device chip=ft232r serial=R01 location=0x116
device chip=ft232r serial=R38 location=0x13D
device serial=H15 location=0x221
device serial=H52 location=0x248
device chip=ft232r serial=R22 location=0x12C
device chip=ft232r serial=R59 location=0x154
device serial=H36 location=0x237
device chip=ft232r serial=R06 location=0x11B
device chip=ft232r serial=R43 location=0x143
device serial=H20 location=0x226
device serial=H57 location=0x24D
device chip=ft232r serial=R27 location=0x132
device serial=H04 location=0x215 speed=full
device serial=H41 location=0x23C
device chip=ft232r serial=R11 location=0x121
device chip=ft232r serial=R48 location=0x148
device serial=H25 location=0x22B
device serial=H62 location=0x253
device chip=ft232r serial=R32 location=0x137
device serial=H09 location=0x21A
device serial=H46 location=0x242
device chip=ft232r serial=R16 location=0x126
device chip=ft232r serial=R53 location=0x14D
device serial=H30 location=0x231
device chip=ft232r serial=R00 location=0x115
device chip=ft232r serial=R37 location=0x13C
device serial=H14 location=0x21F
device serial=H51 location=0x247
device chip=ft232r serial=R21 location=0x12B
device chip=ft232r serial=R58 location=0x153
device serial=H35 location=0x236
device chip=ft232r serial=R05 location=0x11A
device chip=ft232r serial=R42 location=0x142
device serial=H19 location=0x225
device serial=H56 location=0x24C
device chip=ft232r serial=R26 location=0x131
device serial=H03 location=0x214
device serial=H40 location=0x23B speed=full
device chip=ft232r serial=R10 location=0x11F
device chip=ft232r serial=R47 location=0x147
device serial=H24 location=0x22A
device serial=H61 location=0x252
device chip=ft232r serial=R31 location=0x136
device serial=H08 location=0x219
device serial=H45 location=0x241
device chip=ft232r serial=R15 location=0x125
device chip=ft232r serial=R52 location=0x14C
device serial=H29 location=0x22F
device chip=ft2232h serial=D03 location=0x114
device chip=ft232r serial=R36 location=0x13B
device serial=H13 location=0x21E speed=full
device serial=H50 location=0x246
device chip=ft232r serial=R20 location=0x12A
device chip=ft232r serial=R57 location=0x152
device serial=H34 location=0x235
device chip=ft232r serial=R04 location=0x119
device chip=ft232r serial=R41 location=0x141
device serial=H18 location=0x224
device serial=H55 location=0x24B
device chip=ft232r serial=R25 location=0x12F
device serial=H02 location=0x213
device serial=H39 location=0x23A
device chip=ft232r serial=R09 location=0x11E
device chip=ft232r serial=R46 location=0x146
device serial=H23 location=0x229
device serial=H60 location=0x251
device chip=ft232r serial=R30 location=0x135
device serial=H07 location=0x218
device serial=H44 location=0x23F
device chip=ft232r serial=R14 location=0x124
device chip=ft232r serial=R51 location=0x14B
device serial=H28 location=0x22E
device chip=ft2232h serial=D02 location=0x113
device chip=ft232r serial=R35 location=0x13A
device serial=H12 location=0x21D
device serial=H49 location=0x245 speed=full
device chip=ft232r serial=R19 location=0x129
device chip=ft232r serial=R56 location=0x151
device serial=H33 location=0x234
device chip=ft232r serial=R03 location=0x118
device chip=ft232r serial=R40 location=0x13F
device serial=H17 location=0x223
device serial=H54 location=0x24A
device chip=ft232r serial=R24 location=0x12E
device serial=H01 location=0x212
device serial=H38 location=0x239
device chip=ft232r serial=R08 location=0x11D
device chip=ft232r serial=R45 location=0x145
device serial=H22 location=0x228 speed=full
device serial=H59 location=0x24F
device chip=ft232r serial=R29 location=0x134
device serial=H06 location=0x217
device serial=H43 location=0x23E
device chip=ft232r serial=R13 location=0x123
device chip=ft232r serial=R50 location=0x14A
device serial=H27 location=0x22D
device chip=ft2232h serial=D01 location=0x112
device chip=ft232r serial=R34 location=0x139
device serial=H11 location=0x21C
device serial=H48 location=0x244
device chip=ft232r serial=R18 location=0x128
device chip=ft232r serial=R55 location=0x14F
device serial=H32 location=0x233
device chip=ft232r serial=R02 location=0x117
device chip=ft232r serial=R39 location=0x13E
device serial=H16 location=0x222
device serial=H53 location=0x249
device chip=ft232r serial=R23 location=0x12D
device serial=H00 location=0x211
device serial=H37 location=0x238
device chip=ft232r serial=R07 location=0x11C
device chip=ft232r serial=R44 location=0x144
device serial=H21 location=0x227
device serial=H58 location=0x24E speed=full
device chip=ft232r serial=R28 location=0x133
device serial=H05 location=0x216
device serial=H42 location=0x23D
device chip=ft232r serial=R12 location=0x122
device chip=ft232r serial=R49 location=0x149
device serial=H26 location=0x22C
)";

// The count is of interfaces, not chips: 4 x 2 + 63 + 60 = 131. Rows 0 to 7 are the FT2232H pairs,
// Hn stands at row 8 + n (H62 at 70) and Rn at 71 + n (R59 at 130), so a device added or removed
// shifts the rows below and the count. The FT232H on bus 2 come before the FT232R on bus 1, since
// kind outranks bus; full speed changes neither place nor text, as H04 at row 12 shows. The parity
// test compares it byte for byte, last newline included.
inline const char *const mixed_bench_listing = R"(FTDI devices found: 131
  [0] Dual RS232-HS A - D00A (ID=0x04036010)
  [1] Dual RS232-HS B - D00B (ID=0x04036010)
  [2] Dual RS232-HS A - D01A (ID=0x04036010)
  [3] Dual RS232-HS B - D01B (ID=0x04036010)
  [4] Dual RS232-HS A - D02A (ID=0x04036010)
  [5] Dual RS232-HS B - D02B (ID=0x04036010)
  [6] Dual RS232-HS A - D03A (ID=0x04036010)
  [7] Dual RS232-HS B - D03B (ID=0x04036010)
  [8] Single RS232-HS - H00 (ID=0x04036014)
  [9] Single RS232-HS - H01 (ID=0x04036014)
  [10] Single RS232-HS - H02 (ID=0x04036014)
  [11] Single RS232-HS - H03 (ID=0x04036014)
  [12] Single RS232-HS - H04 (ID=0x04036014)
  [13] Single RS232-HS - H05 (ID=0x04036014)
  [14] Single RS232-HS - H06 (ID=0x04036014)
  [15] Single RS232-HS - H07 (ID=0x04036014)
  [16] Single RS232-HS - H08 (ID=0x04036014)
  [17] Single RS232-HS - H09 (ID=0x04036014)
  [18] Single RS232-HS - H10 (ID=0x04036014)
  [19] Single RS232-HS - H11 (ID=0x04036014)
  [20] Single RS232-HS - H12 (ID=0x04036014)
  [21] Single RS232-HS - H13 (ID=0x04036014)
  [22] Single RS232-HS - H14 (ID=0x04036014)
  [23] Single RS232-HS - H15 (ID=0x04036014)
  [24] Single RS232-HS - H16 (ID=0x04036014)
  [25] Single RS232-HS - H17 (ID=0x04036014)
  [26] Single RS232-HS - H18 (ID=0x04036014)
  [27] Single RS232-HS - H19 (ID=0x04036014)
  [28] Single RS232-HS - H20 (ID=0x04036014)
  [29] Single RS232-HS - H21 (ID=0x04036014)
  [30] Single RS232-HS - H22 (ID=0x04036014)
  [31] Single RS232-HS - H23 (ID=0x04036014)
  [32] Single RS232-HS - H24 (ID=0x04036014)
  [33] Single RS232-HS - H25 (ID=0x04036014)
  [34] Single RS232-HS - H26 (ID=0x04036014)
  [35] Single RS232-HS - H27 (ID=0x04036014)
  [36] Single RS232-HS - H28 (ID=0x04036014)
  [37] Single RS232-HS - H29 (ID=0x04036014)
  [38] Single RS232-HS - H30 (ID=0x04036014)
  [39] Single RS232-HS - H31 (ID=0x04036014)
  [40] Single RS232-HS - H32 (ID=0x04036014)
  [41] Single RS232-HS - H33 (ID=0x04036014)
  [42] Single RS232-HS - H34 (ID=0x04036014)
  [43] Single RS232-HS - H35 (ID=0x04036014)
  [44] Single RS232-HS - H36 (ID=0x04036014)
  [45] Single RS232-HS - H37 (ID=0x04036014)
  [46] Single RS232-HS - H38 (ID=0x04036014)
  [47] Single RS232-HS - H39 (ID=0x04036014)
  [48] Single RS232-HS - H40 (ID=0x04036014)
  [49] Single RS232-HS - H41 (ID=0x04036014)
  [50] Single RS232-HS - H42 (ID=0x04036014)
  [51] Single RS232-HS - H43 (ID=0x04036014)
  [52] Single RS232-HS - H44 (ID=0x04036014)
  [53] Single RS232-HS - H45 (ID=0x04036014)
  [54] Single RS232-HS - H46 (ID=0x04036014)
  [55] Single RS232-HS - H47 (ID=0x04036014)
  [56] Single RS232-HS - H48 (ID=0x04036014)
  [57] Single RS232-HS - H49 (ID=0x04036014)
  [58] Single RS232-HS - H50 (ID=0x04036014)
  [59] Single RS232-HS - H51 (ID=0x04036014)
  [60] Single RS232-HS - H52 (ID=0x04036014)
  [61] Single RS232-HS - H53 (ID=0x04036014)
  [62] Single RS232-HS - H54 (ID=0x04036014)
  [63] Single RS232-HS - H55 (ID=0x04036014)
  [64] Single RS232-HS - H56 (ID=0x04036014)
  [65] Single RS232-HS - H57 (ID=0x04036014)
  [66] Single RS232-HS - H58 (ID=0x04036014)
  [67] Single RS232-HS - H59 (ID=0x04036014)
  [68] Single RS232-HS - H60 (ID=0x04036014)
  [69] Single RS232-HS - H61 (ID=0x04036014)
  [70] Single RS232-HS - H62 (ID=0x04036014)
  [71] FT232R USB UART - R00 (ID=0x04036001)
  [72] FT232R USB UART - R01 (ID=0x04036001)
  [73] FT232R USB UART - R02 (ID=0x04036001)
  [74] FT232R USB UART - R03 (ID=0x04036001)
  [75] FT232R USB UART - R04 (ID=0x04036001)
  [76] FT232R USB UART - R05 (ID=0x04036001)
  [77] FT232R USB UART - R06 (ID=0x04036001)
  [78] FT232R USB UART - R07 (ID=0x04036001)
  [79] FT232R USB UART - R08 (ID=0x04036001)
  [80] FT232R USB UART - R09 (ID=0x04036001)
  [81] FT232R USB UART - R10 (ID=0x04036001)
  [82] FT232R USB UART - R11 (ID=0x04036001)
  [83] FT232R USB UART - R12 (ID=0x04036001)
  [84] FT232R USB UART - R13 (ID=0x04036001)
  [85] FT232R USB UART - R14 (ID=0x04036001)
  [86] FT232R USB UART - R15 (ID=0x04036001)
  [87] FT232R USB UART - R16 (ID=0x04036001)
  [88] FT232R USB UART - R17 (ID=0x04036001)
  [89] FT232R USB UART - R18 (ID=0x04036001)
  [90] FT232R USB UART - R19 (ID=0x04036001)
  [91] FT232R USB UART - R20 (ID=0x04036001)
  [92] FT232R USB UART - R21 (ID=0x04036001)
  [93] FT232R USB UART - R22 (ID=0x04036001)
  [94] FT232R USB UART - R23 (ID=0x04036001)
  [95] FT232R USB UART - R24 (ID=0x04036001)
  [96] FT232R USB UART - R25 (ID=0x04036001)
  [97] FT232R USB UART - R26 (ID=0x04036001)
  [98] FT232R USB UART - R27 (ID=0x04036001)
  [99] FT232R USB UART - R28 (ID=0x04036001)
  [100] FT232R USB UART - R29 (ID=0x04036001)
  [101] FT232R USB UART - R30 (ID=0x04036001)
  [102] FT232R USB UART - R31 (ID=0x04036001)
  [103] FT232R USB UART - R32 (ID=0x04036001)
  [104] FT232R USB UART - R33 (ID=0x04036001)
  [105] FT232R USB UART - R34 (ID=0x04036001)
  [106] FT232R USB UART - R35 (ID=0x04036001)
  [107] FT232R USB UART - R36 (ID=0x04036001)
  [108] FT232R USB UART - R37 (ID=0x04036001)
  [109] FT232R USB UART - R38 (ID=0x04036001)
  [110] FT232R USB UART - R39 (ID=0x04036001)
  [111] FT232R USB UART - R40 (ID=0x04036001)
  [112] FT232R USB UART - R41 (ID=0x04036001)
  [113] FT232R USB UART - R42 (ID=0x04036001)
  [114] FT232R USB UART - R43 (ID=0x04036001)
  [115] FT232R USB UART - R44 (ID=0x04036001)
  [116] FT232R USB UART - R45 (ID=0x04036001)
  [117] FT232R USB UART - R46 (ID=0x04036001)
  [118] FT232R USB UART - R47 (ID=0x04036001)
  [119] FT232R USB UART - R48 (ID=0x04036001)
  [120] FT232R USB UART - R49 (ID=0x04036001)
  [121] FT232R USB UART - R50 (ID=0x04036001)
  [122] FT232R USB UART - R51 (ID=0x04036001)
  [123] FT232R USB UART - R52 (ID=0x04036001)
  [124] FT232R USB UART - R53 (ID=0x04036001)
  [125] FT232R USB UART - R54 (ID=0x04036001)
  [126] FT232R USB UART - R55 (ID=0x04036001)
  [127] FT232R USB UART - R56 (ID=0x04036001)
  [128] FT232R USB UART - R57 (ID=0x04036001)
  [129] FT232R USB UART - R58 (ID=0x04036001)
  [130] FT232R USB UART - R59 (ID=0x04036001)
)";

} // namespace peer_test

#endif
