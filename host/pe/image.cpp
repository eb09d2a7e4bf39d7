#include "host/pe/image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace hlv::pe {

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr unsigned kDirExport = 0, kDirImport = 1, kDirReloc = 5, kDirTls = 9;
constexpr uint32_t kScnUninitialised = 0x00000080;
constexpr uint32_t kScnExecute = 0x20000000, kScnRead = 0x40000000, kScnWrite = 0x80000000;
constexpr unsigned kRelAbsolute = 0, kRelHighLow = 3;

template <typename T> bool readAt(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

bool fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

size_t roundUp(size_t value, size_t to) {
    return (value + to - 1) / to * to;
}

bool sameModule(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char ca = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        const char cb = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (ca != cb) return false;
    }
    return *a == *b;
}

} // namespace

// Called by a thunk whose host function did not pop what the interface's convention says.
extern "C" [[noreturn]] void hlvPeStackMismatch(const char* name) {
    std::fprintf(
        stderr, "hlv model fault: host service %s did not pop its arguments (calling convention)\n",
        name);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Emits the realigning, checking thunk for one import (i386 machine code, 80 bytes).
constexpr size_t kThunkBytes = 80;

void emitThunk(uint8_t* at, uintptr_t target, unsigned bytes, const char* name) {
    uint8_t* p = at;
    auto put = [&p](std::initializer_list<uint8_t> code) {
        for (uint8_t b : code)
            *p++ = b;
    };
    auto put32 = [&p](uint32_t v) {
        std::memcpy(p, &v, 4);
        p += 4;
    };
    put({0x55, 0x89, 0xE5, 0x56, 0x57}); // push ebp; mov ebp,esp; push esi; push edi
    put({0x81, 0xEC});                   // sub esp, bytes
    put32(bytes);
    put({0x83, 0xE4, 0xF0}); // and esp, -16
    put({0x8D, 0x75, 0x08}); // lea esi, [ebp+8]: the image's arguments
    put({0x89, 0xE7});       // mov edi, esp
    put({0xB9});             // mov ecx, bytes / 4
    put32(bytes / 4);
    put({0xF3, 0xA5}); // rep movsd
    put({0x89, 0xE6}); // mov esi, esp
    put({0xB8});       // mov eax, target
    put32(static_cast<uint32_t>(target));
    put({0xFF, 0xD0}); // call eax
    put({0x8D, 0x8E}); // lea ecx, [esi+bytes]
    put32(bytes);
    put({0x39, 0xCC});       // cmp esp, ecx
    put({0x75, 0x09});       // jne mismatch
    put({0x8D, 0x65, 0xF8}); // lea esp, [ebp-8]
    put({0x5F, 0x5E, 0x5D}); // pop edi; pop esi; pop ebp
    put({0xC2});             // ret bytes
    *p++ = static_cast<uint8_t>(bytes);
    *p++ = static_cast<uint8_t>(bytes >> 8);
    // mismatch:
    put({0x83, 0xE4, 0xF0}); // and esp, -16
    put({0x83, 0xEC, 0x0C}); // sub esp, 12
    put({0x68});             // push name
    put32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)));
    put({0xB8}); // mov eax, hlvPeStackMismatch
    put32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&hlvPeStackMismatch)));
    put({0xFF, 0xD0, 0x0F, 0x0B}); // call eax; ud2
    while (p < at + kThunkBytes)
        *p++ = 0xCC;
}

} // namespace

Image::~Image() {
    if (base_ != 0) munmap(reinterpret_cast<void*>(base_), roundUp(size_, pageSize()));
    if (thunks_ != nullptr) munmap(thunks_, thunkBytes_);
}

std::unique_ptr<Image> Image::load(const std::filesystem::path& path,
                                   std::span<const Service> services, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(error, "cannot read " + path.string());
        return nullptr;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::string why;
    auto image = load(std::move(file), services, &why);
    if (!image) fail(error, path.filename().string() + ": " + why);
    return image;
}

std::unique_ptr<Image> Image::load(std::vector<uint8_t> file, std::span<const Service> services,
                                   std::string* error) {
    std::unique_ptr<Image> image(new Image());
    if (!image->map(file, services, error)) return nullptr;
    return image;
}

const Section* Image::sectionAt(uintptr_t address) const {
    for (const Section& s : sections_)
        if (address - s.address < s.size) return &s;
    return nullptr;
}

void* Image::exportAddress(const char* name) const {
    for (const Export& e : exports_)
        if (e.name == name) return reinterpret_cast<void*>(base_ + e.rva);
    return nullptr;
}

bool Image::map(const std::vector<uint8_t>& file, std::span<const Service> services,
                std::string* error) {
#if !defined(__i386__)
    (void)file;
    (void)services;
    return fail(error, "i386 images run only in a 32-bit host process");
#else
    // --- Headers -------------------------------------------------------------------------------
    uint16_t mz = 0;
    uint32_t lfanew = 0, signature = 0;
    if (!readAt(file, 0, &mz) || mz != 0x5A4D || !readAt(file, 0x3C, &lfanew))
        return fail(error, "not a PE image (no MZ header)");
    if (!readAt(file, lfanew, &signature) || signature != 0x00004550)
        return fail(error, "not a PE image (no PE signature)");
    const uint64_t coff = uint64_t{lfanew} + 4;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0;
    if (!readAt(file, coff, &machine) || !readAt(file, coff + 2, &sectionCount) ||
        !readAt(file, coff + 16, &optionalSize))
        return fail(error, "truncated file header");
    if (machine != kMachineI386)
        return fail(error, "not an i386 image (machine " + hex(machine) + ")");
    const uint64_t opt = coff + 20;
    uint16_t magic = 0;
    uint32_t imageBase = 0, sectionAlign = 0, imageSize = 0, headerSize = 0, dirCount = 0;
    if (!readAt(file, opt, &magic) || magic != kMagicPe32)
        return fail(error, "not a PE32 optional header");
    if (optionalSize < 96 || !readAt(file, opt + 28, &imageBase) ||
        !readAt(file, opt + 32, &sectionAlign) || !readAt(file, opt + 56, &imageSize) ||
        !readAt(file, opt + 60, &headerSize) || !readAt(file, opt + 92, &dirCount))
        return fail(error, "truncated optional header");
    if (sectionAlign < pageSize() || sectionAlign % pageSize() != 0)
        return fail(error, "section alignment " + hex(sectionAlign) +
                               " is below the page size: sections cannot be protected apart");
    if (imageSize == 0 || imageSize > (256u << 20) || headerSize > imageSize ||
        headerSize > file.size())
        return fail(error, "implausible image size");
    struct Dir {
        uint32_t rva = 0, size = 0;
    };
    Dir dirs[16];
    dirCount = std::min<uint32_t>(dirCount, 16);
    if (96 + uint64_t{dirCount} * 8 > optionalSize)
        return fail(error, "truncated data directories");
    for (uint32_t i = 0; i < dirCount; ++i) {
        if (!readAt(file, opt + 96 + i * 8, &dirs[i].rva) ||
            !readAt(file, opt + 100 + i * 8, &dirs[i].size))
            return fail(error, "truncated data directories");
    }
    if (dirs[kDirTls].size != 0) return fail(error, "the image has thread-local storage");
    preferredBase_ = imageBase;

    // --- Mapping: anywhere but the preferred base ----------------------------------------------
    const size_t mapped = roundUp(imageSize, pageSize());
    void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return fail(error, "cannot map " + hex(imageSize) + " bytes");
    if (reinterpret_cast<uintptr_t>(at) == imageBase) {
        void* again =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(at, mapped);
        if (again == MAP_FAILED) return fail(error, "cannot map the image");
        at = again;
    }
    base_ = reinterpret_cast<uintptr_t>(at);
    size_ = imageSize;
    auto* mem = static_cast<uint8_t*>(at);
    std::memcpy(mem, file.data(), headerSize);
    auto inImage = [this](uint64_t rva, uint64_t bytes) {
        return rva <= size_ && size_ - rva >= bytes;
    };

    const uint64_t sectionTable = opt + optionalSize;
    struct Raw {
        uint32_t va, vsize, flags;
    };
    std::vector<Raw> raws;
    for (unsigned i = 0; i < sectionCount; ++i) {
        const uint64_t h = sectionTable + uint64_t{i} * 40;
        char name[9] = {};
        uint32_t vsize = 0, va = 0, rawSize = 0, rawPtr = 0, flags = 0;
        if (h + 40 > file.size()) return fail(error, "truncated section table");
        std::memcpy(name, file.data() + h, 8);
        readAt(file, h + 8, &vsize);
        readAt(file, h + 12, &va);
        readAt(file, h + 16, &rawSize);
        readAt(file, h + 20, &rawPtr);
        readAt(file, h + 36, &flags);
        if (vsize == 0) vsize = rawSize;
        if (va % pageSize() != 0 || va < headerSize || !inImage(va, vsize))
            return fail(error, std::string("section ") + name + " lies outside the image");
        const uint32_t copy = (flags & kScnUninitialised) ? 0 : std::min(rawSize, vsize);
        if (copy != 0) {
            if (rawPtr > file.size() || file.size() - rawPtr < copy)
                return fail(error, std::string("section ") + name + " is truncated in the file");
            std::memcpy(mem + va, file.data() + rawPtr, copy);
        }
        sections_.push_back(Section{name, base_ + va, vsize, (flags & kScnRead) != 0,
                                    (flags & kScnWrite) != 0, (flags & kScnExecute) != 0});
        raws.push_back(Raw{va, vsize, flags});
    }

    // --- Base relocations ---------------------------------------------------------------------
    const uint32_t delta = static_cast<uint32_t>(base_ - imageBase);
    if (dirs[kDirReloc].size != 0) {
        const Dir d = dirs[kDirReloc];
        if (!inImage(d.rva, d.size)) return fail(error, "relocation table outside the image");
        uint64_t off = d.rva;
        const uint64_t end = uint64_t{d.rva} + d.size;
        while (off + 8 <= end) {
            uint32_t page = 0, blockSize = 0;
            std::memcpy(&page, mem + off, 4);
            std::memcpy(&blockSize, mem + off + 4, 4);
            if (blockSize < 8 || off + blockSize > end)
                return fail(error, "malformed relocation block");
            for (uint64_t e = off + 8; e + 2 <= off + blockSize; e += 2) {
                uint16_t entry = 0;
                std::memcpy(&entry, mem + e, 2);
                const unsigned type = entry >> 12;
                const uint64_t rva = uint64_t{page} + (entry & 0xFFF);
                if (type == kRelAbsolute) continue;
                if (type != kRelHighLow)
                    return fail(error,
                                "relocation type " + std::to_string(type) + " at " + hex(rva));
                if (!inImage(rva, 4))
                    return fail(error, "relocation outside the image at " + hex(rva));
                uint32_t value = 0;
                std::memcpy(&value, mem + rva, 4);
                value += delta;
                std::memcpy(mem + rva, &value, 4);
                ++relocations_;
            }
            off += blockSize;
        }
    } else if (delta != 0) {
        return fail(error, "the image has no relocations and cannot load away from its base");
    }

    // --- Imports --------------------------------------------------------------------------------
    struct Binding {
        uint64_t iatRva;
        const Service* service;
    };
    std::vector<Binding> bindings;
    auto cString = [&](uint64_t rva, std::string* out) {
        if (!inImage(rva, 1)) return false;
        const auto* s = reinterpret_cast<const char*>(mem + rva);
        const size_t max = size_ - rva;
        const size_t len = strnlen(s, max);
        if (len == max) return false;
        *out = std::string(s, len);
        return true;
    };
    if (dirs[kDirImport].size != 0) {
        for (uint64_t desc = dirs[kDirImport].rva;; desc += 20) {
            if (!inImage(desc, 20)) return fail(error, "import table outside the image");
            uint32_t lookup = 0, nameRva = 0, iat = 0;
            std::memcpy(&lookup, mem + desc, 4);
            std::memcpy(&nameRva, mem + desc + 12, 4);
            std::memcpy(&iat, mem + desc + 16, 4);
            if (lookup == 0 && nameRva == 0 && iat == 0) break;
            std::string module;
            if (!cString(nameRva, &module))
                return fail(error, "import module name outside the image");
            if (lookup == 0) lookup = iat;
            for (uint64_t i = 0;; ++i) {
                uint32_t thunk = 0;
                if (!inImage(lookup + i * 4, 4) || !inImage(iat + i * 4, 4))
                    return fail(error, "import thunks outside the image");
                std::memcpy(&thunk, mem + lookup + i * 4, 4);
                if (thunk == 0) break;
                if (thunk & 0x80000000u)
                    return fail(error, "imports ordinal " + std::to_string(thunk & 0xFFFF) +
                                           " from " + module + ": only imports by name are bound");
                std::string name;
                if (!cString(uint64_t{thunk} + 2, &name))
                    return fail(error, "import name outside the image");
                if (!sameModule(module.c_str(), "win32k.sys"))
                    return fail(error, "imports " + name + " from " + module +
                                           ": a display driver may import only from win32k.sys");
                // A decorated name (Name@bytes) must agree with the service's argument bytes.
                std::string plain = name;
                int decorated = -1;
                if (const size_t atSign = name.rfind('@');
                    atSign != std::string::npos && atSign > 0) {
                    plain = name.substr(0, atSign);
                    decorated = std::atoi(name.c_str() + atSign + 1);
                }
                const Service* found = nullptr;
                for (const Service& s : services)
                    if (plain == s.name) found = &s;
                if (found == nullptr)
                    return fail(error, "imports " + name + " from " + module +
                                           ", which the host does not provide");
                if (decorated >= 0 && unsigned(decorated) != found->argumentBytes)
                    return fail(error, "imports " + name + " but the host's " + plain + " takes " +
                                           std::to_string(found->argumentBytes) + " bytes");
                imports_.push_back(name);
                bindings.push_back(Binding{iat + i * 4, found});
            }
        }
    }
    if (!bindings.empty()) {
        size_t names = 0;
        for (const Binding& b : bindings)
            names += std::strlen(b.service->name) + 1;
        thunkBytes_ = roundUp(bindings.size() * kThunkBytes + names, pageSize());
        void* t =
            mmap(nullptr, thunkBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (t == MAP_FAILED) return fail(error, "cannot map the import thunks");
        thunks_ = t;
        auto* code = static_cast<uint8_t*>(t);
        char* text = reinterpret_cast<char*>(code + bindings.size() * kThunkBytes);
        for (size_t i = 0; i < bindings.size(); ++i) {
            const Service& s = *bindings[i].service;
            const size_t len = std::strlen(s.name) + 1;
            std::memcpy(text, s.name, len);
            uint8_t* thunk = code + i * kThunkBytes;
            emitThunk(thunk, reinterpret_cast<uintptr_t>(s.address), s.argumentBytes, text);
            text += len;
            const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thunk));
            std::memcpy(mem + bindings[i].iatRva, &address, 4);
        }
        if (mprotect(t, thunkBytes_, PROT_READ | PROT_EXEC) != 0)
            return fail(error, "cannot protect the import thunks");
    }

    // --- Exports ------------------------------------------------------------------------------
    if (dirs[kDirExport].size != 0) {
        const Dir d = dirs[kDirExport];
        if (!inImage(d.rva, 40)) return fail(error, "export table outside the image");
        uint32_t functionCount = 0, nameCount = 0, functions = 0, namesRva = 0, ordinals = 0;
        std::memcpy(&functionCount, mem + d.rva + 20, 4);
        std::memcpy(&nameCount, mem + d.rva + 24, 4);
        std::memcpy(&functions, mem + d.rva + 28, 4);
        std::memcpy(&namesRva, mem + d.rva + 32, 4);
        std::memcpy(&ordinals, mem + d.rva + 36, 4);
        if (!inImage(functions, uint64_t{functionCount} * 4) ||
            !inImage(namesRva, uint64_t{nameCount} * 4) ||
            !inImage(ordinals, uint64_t{nameCount} * 2))
            return fail(error, "export table outside the image");
        for (uint32_t i = 0; i < nameCount; ++i) {
            uint32_t nameRva = 0, rva = 0;
            uint16_t ordinal = 0;
            std::memcpy(&nameRva, mem + namesRva + i * 4, 4);
            std::memcpy(&ordinal, mem + ordinals + i * 2, 2);
            std::string name;
            if (!cString(nameRva, &name) || ordinal >= functionCount)
                return fail(error, "malformed export entry");
            std::memcpy(&rva, mem + functions + uint64_t{ordinal} * 4, 4);
            if (rva >= d.rva && rva - d.rva < d.size)
                return fail(error, "export " + name + " is forwarded to another module");
            if (!inImage(rva, 1)) return fail(error, "export " + name + " outside the image");
            exports_.push_back(Export{name, rva});
        }
    }

    // --- Protections ----------------------------------------------------------------------------
    if (mprotect(mem, roundUp(headerSize, pageSize()), PROT_READ) != 0)
        return fail(error, "cannot protect the headers");
    for (const Raw& r : raws) {
        int prot = PROT_NONE;
        if (r.flags & kScnRead) prot |= PROT_READ;
        if (r.flags & kScnWrite) prot |= PROT_WRITE;
        if (r.flags & kScnExecute) prot |= PROT_EXEC;
        if (r.vsize != 0 && mprotect(mem + r.va, roundUp(r.vsize, pageSize()), prot) != 0)
            return fail(error, "cannot protect a section");
    }
    return true;
#endif
}

} // namespace hlv::pe
