// A loader for i386 PE images (the shipped driver DLL) in a 32-bit host process.
//
// load() maps the image's sections with the protections their headers ask for, at an address
// the host picks (never the image's preferred base, so base relocations are always exercised),
// applies the relocations, binds every import by name to the host's implementation of the
// service, and exposes the image's exports by name. An image that imports from any module but
// win32k.sys, by ordinal, or a service the host does not provide is refused with an error that
// names the import.
//
// Imports are bound through small thunks that realign the stack to 16 bytes before calling the
// host (the image's code keeps only 4-byte alignment, the host's code may rely on 16), and check
// that the host function popped exactly the argument bytes the interface's convention says: a
// host service missing the convention aborts the run naming the service instead of corrupting
// the stack.
//
// Only i386 hosts can run the image's code; elsewhere load() refuses every image (the parsing is
// the same, so the format checks can still be exercised there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hlv::pe {

// One service the host provides to images: its name as the image imports it and the bytes of
// arguments the callee pops (the sum of the parameter sizes, each rounded up to 4).
struct Service {
    const char* name;
    void* address;
    unsigned argumentBytes;
};

struct Section {
    std::string name;
    uintptr_t address;
    size_t size;
    bool read, write, execute;
};

class Image {
  public:
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Nullptr with the reason in *error when the image cannot be loaded.
    static std::unique_ptr<Image> load(const std::filesystem::path& path,
                                       std::span<const Service> services, std::string* error);
    static std::unique_ptr<Image> load(std::vector<uint8_t> file, std::span<const Service> services,
                                       std::string* error);

    // The address of an exported name, or nullptr.
    void* exportAddress(const char* name) const;

    uintptr_t base() const { return base_; }
    size_t size() const { return size_; }
    uintptr_t preferredBase() const { return preferredBase_; }
    size_t relocationsApplied() const { return relocations_; }
    const std::vector<Section>& sections() const { return sections_; }
    // The names bound, in import-table order.
    const std::vector<std::string>& imports() const { return imports_; }
    bool contains(uintptr_t address) const { return address - base_ < size_; }
    // The section holding an address, or nullptr.
    const Section* sectionAt(uintptr_t address) const;

  private:
    Image() = default;
    bool map(const std::vector<uint8_t>& file, std::span<const Service> services,
             std::string* error);

    uintptr_t base_ = 0;
    size_t size_ = 0;
    uintptr_t preferredBase_ = 0;
    size_t relocations_ = 0;
    void* thunks_ = nullptr;
    size_t thunkBytes_ = 0;
    std::vector<Section> sections_;
    std::vector<std::string> imports_;
    struct Export {
        std::string name;
        uint32_t rva;
    };
    std::vector<Export> exports_;
};

} // namespace hlv::pe
