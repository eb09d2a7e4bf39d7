// The notebooks the targets run on, made on first use and kept; the first input byte picks one.
#pragma once

#include "fuzz/harness.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hlv::fuzz {

// Every chip family, with doubled modes, the three depths and panels smaller than the desktop.
inline std::vector<machine::MachineConfig> fuzzConfigs() {
    using machine::MachineConfig;
    auto make = [](unsigned chip, unsigned rev, unsigned w, unsigned h, unsigned bpp,
                   unsigned panel, size_t mb) {
        MachineConfig c = MachineConfig::notebook().withChip(chip, rev).withMode(w, h, bpp);
        c.panelSizeCode = panel;
        c.videoMemoryBytes = mb << 20;
        return c;
    };
    return {
        make(6, 17, 640, 480, 8, 0, 1),   make(6, 17, 800, 600, 16, 2, 2),
        make(6, 16, 640, 480, 24, 0, 2),  make(8, 17, 800, 600, 16, 2, 2),
        make(9, 17, 1024, 768, 8, 1, 2),  make(7, 17, 320, 240, 8, 0, 1),
        make(5, 0, 640, 480, 16, 0, 1),   make(2, 0, 640, 480, 8, 0, 1),
        make(10, 0, 640, 480, 16, 0, 1),  make(6, 17, 320, 200, 8, 0, 1),
    };
}

// The pointer target compares whole panel pictures: small panels, every family, doubled modes,
// the three depths and one desktop larger than its panel.
inline std::vector<machine::MachineConfig> pointerConfigs() {
    using machine::MachineConfig;
    auto make = [](unsigned chip, unsigned w, unsigned h, unsigned bpp, unsigned panel) {
        MachineConfig c = MachineConfig::notebook().withChip(chip, 17).withMode(w, h, bpp);
        c.panelSizeCode = panel;
        c.videoMemoryBytes = size_t{1} << 20;
        return c;
    };
    return {
        make(6, 640, 480, 8, 0), make(7, 320, 240, 8, 0),  make(6, 320, 200, 8, 0),
        make(8, 640, 480, 16, 0), make(9, 640, 480, 24, 0), make(5, 640, 480, 8, 0),
        make(2, 640, 480, 8, 0),  make(10, 640, 480, 8, 0), make(6, 800, 600, 8, 2),
    };
}

inline std::string describeConfig(const machine::MachineConfig& c) {
    char text[160];
    std::snprintf(text, sizeof text, "notebook chip %u revision %u, %zu MB, panel %u, %ux%ux%u",
                  c.chipIndex, c.revision, c.videoMemoryBytes >> 20, c.panelSizeCode, c.width,
                  c.height, c.bitsPerPixel);
    return text;
}

class NotebookSet {
  public:
    explicit NotebookSet(std::vector<machine::MachineConfig> configs)
        : configs_(std::move(configs)), books_(configs_.size()) {}
    ~NotebookSet() {
        // Machines are nested on the thread: the last made goes first.
        for (auto it = order_.rbegin(); it != order_.rend(); ++it)
            books_[*it].reset();
    }
    size_t size() const { return configs_.size(); }
    const machine::MachineConfig& config(size_t i) const { return configs_[i]; }
    Notebook& get(size_t i) {
        if (!books_[i]) {
            books_[i] = std::make_unique<Notebook>(configs_[i]);
            order_.push_back(i);
        }
        return *books_[i];
    }

  private:
    std::vector<machine::MachineConfig> configs_;
    std::vector<std::unique_ptr<Notebook>> books_;
    std::vector<size_t> order_;
};

} // namespace hlv::fuzz
