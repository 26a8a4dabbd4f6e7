// The FT-series chips the layer lists, one row per generation: the one table
// the listing, the open and the tests take a chip's facts from. A device is
// listed when its product ID is one of the table's; its generation is told
// by the USB device release number (bcdDevice), as libftdi and the vendor's
// driver tell it, whatever product ID its EEPROM gives.
#ifndef PPC405_D2XX_LIBFTDI_CHIP_TABLE_H
#define PPC405_D2XX_LIBFTDI_CHIP_TABLE_H

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include <ftdi.h>

#include "d2xx.h"

namespace d2xx_libftdi {

const std::uint16_t FTDI_VENDOR_ID = 0x0403;

// One generation: the product ID a chip of it presents with its factory
// EEPROM, its release number, its device type in D2XX's terms and in
// libftdi's (which picks its request details by it), its interfaces, each
// listed as a device of its own as D2XX lists them, and which of them have
// an MPSSE. A chip with an MPSSE comes first in the listing. Whether it runs
// at high speed is not the generation's to say: a high-speed chip behind a
// USB 1.1 hub enumerates at full speed.
struct chip_row {
    const char *name; // FTDI's name of the generation
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    FT_DWORD type;
    ftdi_chip_type libftdi_type;
    unsigned interfaces;
    unsigned mpsse_interfaces; // bit n set: interface n (0 for A) has an MPSSE
};

// Oldest first. The AM, the BM and the FT232R share 0x6001, the FT2232C and
// the FT2232H 0x6010. The FT2232C has an MPSSE on A only, the FT4232H on A
// and B only (C and D are serial ports).
inline constexpr chip_row CHIP_TABLE[] = {
    {"AM", 0x6001, 0x0200, FT_DEVICE_AM, TYPE_AM, 1, 0x0},
    {"BM", 0x6001, 0x0400, FT_DEVICE_BM, TYPE_BM, 1, 0x0},
    {"FT2232C", 0x6010, 0x0500, FT_DEVICE_2232C, TYPE_2232C, 2, 0x1},
    {"FT232R", 0x6001, 0x0600, FT_DEVICE_232R, TYPE_R, 1, 0x0},
    {"FT2232H", 0x6010, 0x0700, FT_DEVICE_2232H, TYPE_2232H, 2, 0x3},
    {"FT4232H", 0x6011, 0x0800, FT_DEVICE_4232H, TYPE_4232H, 4, 0x3},
    {"FT232H", 0x6014, 0x0900, FT_DEVICE_232H, TYPE_232H, 1, 0x1},
    {"FT-X", 0x6015, 0x1000, FT_DEVICE_X_SERIES, TYPE_230X, 1, 0x0},
};

// The generation of the release number `bcd_device`, or null for one we do
// not know.
inline const chip_row *release_of(std::uint16_t bcd_device)
{
    for (const chip_row &row : CHIP_TABLE) {
        if (row.bcd_device == bcd_device) {
            return &row;
        }
    }
    return nullptr;
}

// The interfaces listed of a chip of release `bcd_device`: its generation's,
// or one for a release we do not know.
inline unsigned listed_interfaces(std::uint16_t bcd_device)
{
    const chip_row *row = release_of(bcd_device);
    return row != nullptr ? row->interfaces : 1;
}

// Whether a chip of release `bcd_device` has an MPSSE (on some interface);
// not for a release we do not know.
inline bool release_has_mpsse(std::uint16_t bcd_device)
{
    const chip_row *row = release_of(bcd_device);
    return row != nullptr && row->mpsse_interfaces != 0;
}

// Whether a device of FTDI's with product ID `product_id` is listed.
inline bool product_listed(std::uint16_t product_id)
{
    return std::any_of(std::begin(CHIP_TABLE), std::end(CHIP_TABLE),
                       [product_id](const chip_row &row) { return row.product_id == product_id; });
}

// The product IDs listed, each once, in ascending order.
inline std::vector<std::uint16_t> listed_product_ids()
{
    std::vector<std::uint16_t> ids;
    for (const chip_row &row : CHIP_TABLE) {
        ids.push_back(row.product_id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace d2xx_libftdi

#endif
