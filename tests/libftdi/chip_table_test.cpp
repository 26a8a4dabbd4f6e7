// The layer's chip table (chip_table.h) against what must agree with it:
// the emulator's own table of the kinds it models, the udev rule that gives
// access to the devices the layer lists, and the pages that name them. A
// kind added to, or taken from, one of them alone fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chip_kind.h"
#include "chip_table.h"

namespace {

std::string source_file(const std::string &path)
{
    std::ifstream in(std::string(SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex4(std::uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The listed product IDs written as a list: `each` before each ID, `comma`
// between them, `last` before the last.
std::string product_list(const std::string &each, const std::string &comma, const std::string &last)
{
    const std::vector<std::uint16_t> ids = d2xx_libftdi::listed_product_ids();
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += i == 0 ? "" : i + 1 == ids.size() ? last : comma;
        text += each + hex4(ids[i]);
    }
    return text;
}

std::vector<std::string> emulated_kind_names()
{
    std::vector<std::string> names;
    std::istringstream all(emu::chip_kind_names());
    for (std::string name; std::getline(all, name, '|');) {
        names.push_back(name);
    }
    return names;
}

// Every kind the emulator models is a generation the layer lists, with the
// same release number, product ID, D2XX type, interfaces and MPSSEs: the
// emulator keeps its own table, so that it judges the product on its own,
// and the two say the same of every chip both know.
TEST(chip_table, every_emulated_kind_is_the_layers_row_of_its_release)
{
    const std::vector<std::string> names = emulated_kind_names();
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const emu::chip_kind_row *kind = emu::chip_kind_named(name);
        ASSERT_NE(kind, nullptr);
        const d2xx_libftdi::chip_row *row = d2xx_libftdi::release_of(kind->bcd_device);
        ASSERT_NE(row, nullptr) << "no row for bcdDevice 0x" << hex4(kind->bcd_device);
        EXPECT_EQ(row->product_id, kind->product_id);
        EXPECT_TRUE(d2xx_libftdi::product_listed(kind->product_id));
        EXPECT_EQ(row->type, kind->d2xx_device_type);
        EXPECT_EQ(row->interfaces, kind->interface_count);
        unsigned mpsse = 0;
        for (std::size_t i = 0; i < kind->interface_count; ++i) {
            mpsse |= kind->interfaces[i].mpsse ? 1u << i : 0u;
        }
        EXPECT_EQ(row->mpsse_interfaces, mpsse);
    }
}

// The rule gives access to the listed products and nothing more, one line
// each, and its comment names the same IDs.
TEST(chip_table, the_udev_rule_gives_access_to_every_listed_product_and_no_other)
{
    const std::string rule = source_file("packaging/udev/60-ppc405-jtag-ftdi.rules");
    ASSERT_FALSE(rule.empty());
    std::string rule_lines;
    std::string commented_ids;
    std::istringstream lines(rule);
    const std::regex id_in_comment("\\(0x([0-9a-f]{4})\\)");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#", 0) == 0) {
            for (std::sregex_iterator at(line.begin(), line.end(), id_in_comment), end; at != end; ++at) {
                commented_ids += (commented_ids.empty() ? "" : " ") + (*at)[1].str();
            }
        } else if (!line.empty()) {
            rule_lines += line + "\n";
        }
    }
    std::string expected = "ACTION!=\"add|change\", GOTO=\"ppc405_jtag_ftdi_end\"\n";
    for (std::uint16_t id : d2xx_libftdi::listed_product_ids()) {
        expected += "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"" + hex4(id) +
                    "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";
    }
    expected += "LABEL=\"ppc405_jtag_ftdi_end\"\n";
    EXPECT_EQ(rule_lines, expected);
    EXPECT_EQ(commented_ids, product_list("", " ", " "));
}

struct page_case {
    const char *path;
    std::string list; // the listed products as the page writes them
    int times;
};

// What a page says of the listed products, with its lines joined: the list
// as the table makes it, as often as the page gives it, and no product list
// other than it (a page that kept an ID the table lost still has a list of
// IDs, but not this one).
TEST(chip_table, the_pages_name_the_listed_products)
{
    const page_case cases[] = {
        {"docs/linux.md", product_list("0x", ", ", " and "), 2},
        {"packaging/man/ppc405_jtag_idcode_eng.1.in", "0403:" + product_list("", ", ", ", "), 1},
    };
    const std::regex any_list("(0x|0403:)?60[0-9a-f]{2}((, | and )(0x)?60[0-9a-f]{2})+");
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string page = std::regex_replace(source_file(c.path), std::regex("\\s+"), " ");
        ASSERT_FALSE(page.empty());
        std::vector<std::string> lists;
        for (std::sregex_iterator at(page.begin(), page.end(), any_list), end; at != end; ++at) {
            lists.push_back(at->str());
        }
        EXPECT_EQ(lists, std::vector<std::string>(static_cast<std::size_t>(c.times), c.list));
    }
}

} // namespace
