#include "host/pe/driver.h"

#include "host/pe/image.h"
#include "host/pe/services.h"
#include "host/pe/trap.h"

#include <memory>
#include <vector>

namespace hlv::pe {

namespace {

struct Loaded;
std::vector<const Loaded*>& registry() {
    static std::vector<const Loaded*> loaded;
    return loaded;
}

struct Loaded {
    std::unique_ptr<Image> image;
    std::unique_ptr<TrapScope> traps;
    Loaded() { registry().push_back(this); }
    ~Loaded() { std::erase(registry(), this); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

} // namespace

std::optional<machine::DriverTable> loadDriver(const std::filesystem::path& path,
                                               std::string* error) {
    auto loaded = std::make_shared<Loaded>();
    loaded->image = Image::load(path, engineServices(), error);
    if (!loaded->image) return std::nullopt;
    void* entry = loaded->image->exportAddress("DrvEnableDriver");
    if (entry == nullptr) {
        if (error != nullptr) *error = path.filename().string() + ": no DrvEnableDriver export";
        return std::nullopt;
    }
    loaded->traps = std::make_unique<TrapScope>(*loaded->image);
    machine::DriverTable table;
    table.name = path.string();
    table.enableDriver = reinterpret_cast<PFN_DrvEnableDriver>(entry);
    table.keepAlive = loaded;
    return table;
}

const Image* imageOf(const machine::DriverTable& table) {
    for (const Loaded* loaded : registry())
        if (loaded == table.keepAlive.get()) return loaded->image.get();
    return nullptr;
}

} // namespace hlv::pe
