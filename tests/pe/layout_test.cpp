// The record layouts of the driver image (as the cross compiler made them) against the 32-bit
// host's: every size and offset in tests/pe/layouts.h must agree, or the host would read the
// image's records at the wrong offsets.
#include "fixture.h"
#include "tests/pe/layouts.h"

#include <gtest/gtest.h>

#include <string>

namespace hlv::pe::test {
namespace {

TEST(Layouts, TheImageAndTheHostLayTheSharedRecordsOutAlike) {
    std::string error;
    auto image = Image::load(fixturePath("layout_probe.dll"), {}, &error);
    ASSERT_NE(image, nullptr) << error;
    auto layouts = exported<const HLV_LAYOUT_ENTRY*(APIENTRY*)(ULONG*)>(*image, "Layouts");
    ASSERT_NE(layouts, nullptr);
#define HLV_ENTRY(name, value) {name, static_cast<unsigned long>(value)},
    static const HLV_LAYOUT_ENTRY host[] = {HLV_SHARED_LAYOUTS(HLV_ENTRY)};
#undef HLV_ENTRY
    ULONG count = 0;
    const HLV_LAYOUT_ENTRY* target = layouts(&count);
    ASSERT_EQ(count, std::size(host));
    for (ULONG i = 0; i < count; ++i) {
        EXPECT_STREQ(target[i].name, host[i].name);
        EXPECT_EQ(target[i].value, host[i].value) << host[i].name;
    }
    // The device record is the one the 4-byte host alignment of 64-bit fields used to break.
    EXPECT_EQ(offsetof(PDEV, liFlipTime) % 8, 0u);
}

} // namespace
} // namespace hlv::pe::test
