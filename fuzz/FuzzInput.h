// Small helpers shared by the fuzz entries.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Touches every byte of a view, so that a view into freed or foreign memory shows under ASan.
inline unsigned Touch(std::string_view s) {
    unsigned h = 0;
    for (char c : s) h = h * 31 + static_cast<unsigned char>(c);
    return h;
}

// A file of this process's own for the readers that only take a file name; in /dev/shm when
// there is one, so writing it costs no disk.
inline const std::string& ScratchFile(const char* stem) {
    static const std::string path = [stem] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/vendrola-fuzz-" + stem + "-" + std::to_string(getpid());
    }();
    static const int cleanup = std::atexit([] { std::remove(path.c_str()); });
    (void)cleanup;
    return path;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

}  // namespace fuzz
