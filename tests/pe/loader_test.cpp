// The loader on small fixture images: mapping and protections, relocations away from the
// preferred base, imports bound through the realigning thunks, and the images it must refuse.
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace hlv::pe::test {
namespace {

#include "ddi/base.h"

// Loads small images and checks what the loader left behind: page protections, relocated pointers,
// working imports or an error text. Calls into an image's exports come back out through its
// imports to the fakes bound by kFakes, which note what they received in gSeen for the test to
// read right after the call. loadFixture serves the tests that expect success; the refusal tests
// call Image::load themselves, because null is the result they want.
struct Seen {
    uint32_t fl = 0, cj = 0, tag = 0;
    uintptr_t stack = 0;
};
Seen gSeen;

// The frame address is where the caller's frame pointer was saved: 4 bytes of return address and 4
// of saved register below the stack pointer at the call. A call made at a multiple of 16 therefore
// gives 8 mod 16.
extern "C" void* APIENTRY fakeAlloc(uint32_t fl, uint32_t cj, uint32_t tag) {
    gSeen = Seen{fl, cj, tag, reinterpret_cast<uintptr_t>(__builtin_frame_address(0))};
    // Not a usable pointer, just a value that depends on cj, so the test can tell that the result
    // came back through the thunk: cj 104 gives 0x1234 + 0x68 = 0x129C.
    return reinterpret_cast<void*>(uintptr_t{0x1234} + cj);
}
// The two halves of the value differ, so a lost or swapped half would show in what FixtureCounter
// returns.
extern "C" void APIENTRY fakeCounter(long long* count) {
    *count = 0x1122334455667788LL;
}
// Deliberately without the convention: the thunk must catch the unpopped arguments.
extern "C" void* cdeclAlloc(uint32_t, uint32_t, uint32_t) {
    // A cdecl function returns without popping, which leaves its 12 bytes of arguments on the
    // stack.
    return nullptr;
}

// The last field is the size of the stack arguments in bytes: three 32-bit values make 12, one
// pointer 4. The order matters, as RefusesImagesItMustNotRun takes first(1) to leave the counter
// out.
const Service kFakes[] = {
    {"EngAllocMem", reinterpret_cast<void*>(&fakeAlloc), 12},
    {"EngQueryPerformanceCounter", reinterpret_cast<void*>(&fakeCounter), 4},
};

// Calls a three-argument stdcall function of the image with the stack lowered by `skew` bytes
// first, as the image's own callers may leave it (its convention keeps only 4-byte alignment).
void* callSkewed(void* fn, unsigned skew, const uint32_t (&args)[3]) {
    void* result = fn;
    // esi holds the old stack pointer over the call, which works because an i386 callee preserves
    // it; restoring from it undoes the skew. The arguments are pushed last to first and read
    // through edi, since an operand addressed from esp would be wrong once esp has moved. The
    // memory clobber makes the compiler reload gSeen afterwards.
    __asm__ __volatile__("mov %%esp, %%esi\n\t"
                         "sub %%ecx, %%esp\n\t"
                         "push 8(%%edi)\n\t"
                         "push 4(%%edi)\n\t"
                         "push (%%edi)\n\t"
                         "call *%%eax\n\t"
                         "mov %%esi, %%esp"
                         : "+a"(result), "+c"(skew)
                         : "D"(args)
                         : "esi", "edx", "memory");
    return result;
}

// A fatal assertion cannot be used in a function that returns a value, so a failed load is only
// recorded here and null is returned. Callers must assert the pointer before using it.
std::unique_ptr<Image> loadFixture(const char* name, std::span<const Service> services = kFakes) {
    std::string error;
    auto image = Image::load(fixturePath(name), services, &error);
    EXPECT_NE(image, nullptr) << error;
    return image;
}

// The protection the kernel holds for an address, from /proc/self/maps ("r-xp" ...).
std::string protectionOf(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        // The end of a range is exclusive in this listing, and %7s leaves room for the terminator
        // in the 8-byte buffer. An address in no range yields "?", which matches none of the
        // expected strings.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && address >= lo &&
            address < hi)
            return perms;
    }
    return "?";
}

TEST(Loader, MapsSectionsWithTheirProtectionsAwayFromThePreferredBase) {
    auto image = loadFixture("fixture.dll");
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->base(), image->preferredBase());
    EXPECT_GT(image->relocationsApplied(), 0u);
    struct Expect {
        const char* name;
        const char* perms;
    } expected[] = {{".text", "r-xp"}, {".data", "rw-p"}, {".rdata", "r--p"}, {".idata", "rw-p"}};
    for (const Expect& e : expected) {
        const Section* found = nullptr;
        for (const Section& s : image->sections())
            if (s.name == e.name) found = &s;
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(protectionOf(found->address), e.perms) << e.name;
    }
    EXPECT_EQ(protectionOf(image->base()), "r--p"); // the headers
}

TEST(Loader, RelocatedAddressesPointIntoTheLoadedImage) {
    auto image = loadFixture("fixture.dll");
    ASSERT_NE(image, nullptr);
    auto word = exported<const char*(APIENTRY*)(uint32_t)>(*image, "FixtureWord");
    auto bump = exported<uint32_t(APIENTRY*)()>(*image, "FixtureBump");
    ASSERT_NE(word, nullptr);
    ASSERT_NE(bump, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        const char* w = word(i);
        // A pointer that had missed its relocation would still refer to the preferred base, which
        // this image does not occupy.
        EXPECT_TRUE(image->contains(reinterpret_cast<uintptr_t>(w)));
        EXPECT_STREQ(w, i == 0 ? "alpha" : i == 1 ? "beta" : "gamma");
    }
    EXPECT_EQ(bump(), 41u); // writable data, initialised from the file
    // One more than before: the first call's write stayed in the image's data.
    EXPECT_EQ(bump(), 42u);
    EXPECT_EQ(image->exportAddress("NoSuchExport"), nullptr);
}

TEST(Loader, ImportsReachTheHostWithTheirArgumentsOnAnAlignedStack) {
    auto image = loadFixture("fixture.dll");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->imports(),
              (std::vector<std::string>{"EngAllocMem", "EngQueryPerformanceCounter"}));
    void* alloc = image->exportAddress("FixtureAlloc");
    auto counter = exported<long long(APIENTRY*)()>(*image, "FixtureCounter");
    ASSERT_NE(alloc, nullptr);
    // Misalign the image's stack by each multiple of 4 on the way in: the host must always
    // see the i386 host convention (16-byte aligned before the call, so the frame is 8 mod 16).
    for (unsigned skew = 0; skew < 16; skew += 4) {
        // The size changes with each skew, so values left in gSeen by the previous pass cannot
        // satisfy the checks.
        const uint32_t args[3] = {1, 100 + skew, 0x6C76686C};
        void* result = callSkewed(alloc, skew, args);
        EXPECT_EQ(result, reinterpret_cast<void*>(uintptr_t{0x1234} + 100 + skew));
        EXPECT_EQ(gSeen.fl, 1u);
        EXPECT_EQ(gSeen.cj, 100 + skew);
        EXPECT_EQ(gSeen.tag, 0x6C76686Cu);
        EXPECT_EQ(gSeen.stack % 16, 8u) << "skew " << skew;
    }
    EXPECT_EQ(counter(), 0x1122334455667788LL);
}

TEST(LoaderDeath, AServiceWithoutTheConventionIsCaughtByItsThunk) {
    // Both imports have to be present, or the load would be refused before the thunk could be
    // tried.
    const Service wrong[] = {
        {"EngAllocMem", reinterpret_cast<void*>(&cdeclAlloc), 12},
        {"EngQueryPerformanceCounter", reinterpret_cast<void*>(&fakeCounter), 4},
    };
    auto image = loadFixture("fixture.dll", wrong);
    ASSERT_NE(image, nullptr);
    auto alloc = exported<void*(APIENTRY*)(uint32_t, uint32_t, uint32_t)>(*image, "FixtureAlloc");
    EXPECT_DEATH(alloc(0, 1, 2), "host service EngAllocMem did not pop its arguments");
}

TEST(Loader, RefusesImagesItMustNotRun) {
    struct Case {
        const char* file;
        std::span<const Service> services;
        const char* message;
    } cases[] = {
        {"other_module.dll", kFakes,
         "imports READ_PORT_UCHAR from hal.dll: a display driver may import only from win32k.sys"},
        {"unknown_service.dll", kFakes,
         "imports EngMapFile from win32k.sys, which the host does not provide"},
        {"fixture.dll", std::span<const Service>(kFakes).first(1),
         "imports EngQueryPerformanceCounter from win32k.sys, which the host does not provide"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Image::load(fixturePath(c.file), c.services, &error), nullptr) << c.file;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.file << ": " << error;
    }
}

// Damaged files are refused with a reason, never mapped half-way or read out of bounds.
TEST(Loader, RefusesDamagedFiles) {
    std::ifstream in(fixturePath("fixture.dll"), std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(good.size(), 0x200u);
    uint32_t lfanew = 0;
    // Offset 0x3C of the MZ header holds the file offset of the PE signature; the size check above
    // keeps this read inside the file.
    std::memcpy(&lfanew, good.data() + 0x3C, 4);
    // Works on a fresh copy, so each damaged file differs from the good one in one place only. It
    // overwrites and never grows the file: offset plus length must stay within it.
    auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + offset);
        return f;
    };
    // Skips the 4-byte PE signature and the 20-byte file header to reach the optional header.
    const uint32_t opt = lfanew + 24;
    // Patched values are little-endian: {0, 0, 0, 0x40} is an image size of 0x40000000, and {0, 2,
    // 0, 0} a section alignment of 512. The section table follows the 224-byte optional header,
    // and 12 bytes into its first entry is the section's address. The truncated file ends 6 bytes
    // into the 20-byte file header.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {"empty", {}, "no MZ header"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + lfanew + 10),
         "truncated file header"},
        {"x86-64", patched(lfanew + 4, {0x64, 0x86}), "not an i386 image"},
        {"huge image", patched(opt + 56, {0, 0, 0, 0x40}), "implausible image size"},
        {"small alignment", patched(opt + 32, {0, 2, 0, 0}), "below the page size"},
        {"section past the end", patched(opt + 224 + 12, {0, 0, 0, 0x7F}), "outside the image"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Image::load(c.file, kFakes, &error), nullptr) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

} // namespace
} // namespace hlv::pe::test
