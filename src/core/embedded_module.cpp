#include "core/embedded_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "core/temp_files.hpp"

namespace stiltwork::core {

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    void Keep() { fd_ = -1; }

  private:
    int fd_;
};

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

// Empty when every byte was written, else why not.
std::string WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "cannot write it: " + (n < 0 ? ErrnoText() : std::string("nothing written"));
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

// The entry of the module loaded from `path`, or nullptr with why in `why`. A module without
// the entry is unloaded again.
void* Open(const std::string& path, const char* entry, std::string& why) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        why = text != nullptr ? text : "the loader refused it";
        return nullptr;
    }
    void* address = ::dlsym(handle, entry);
    if (address == nullptr) {
        why = std::string("it has no ") + entry;
        ::dlclose(handle);
    }
    return address;
}

// Asks for an in-memory file whose code may run: systems that make such files unexecutable
// unless asked (vm.memfd_noexec) need the flag, older kernels refuse it as unknown.
int MemoryFile(const std::string& name) {
    constexpr unsigned kExec = 0x0010U;  // MFD_EXEC, which the C library's headers may lack
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | kExec);
    if (fd >= 0 || errno != EINVAL) return fd;
    return ::memfd_create(name.c_str(), MFD_CLOEXEC);
}

void* FromMemory(std::string_view name, std::string_view bytes, const char* entry, std::string& why) {
    FileDescriptor file(MemoryFile(std::string(name)));
    if (file.Get() < 0) {
        why = "no in-memory file: " + ErrnoText();
        return nullptr;
    }
    why = WriteAll(file.Get(), bytes);
    if (!why.empty()) return nullptr;
    // The loader knows a loaded object by the name it was opened under and answers that object
    // again for the same name: a module's descriptor stays open while the process runs, so no
    // later module is opened under its number.
    void* address = Open("/proc/self/fd/" + std::to_string(file.Get()), entry, why);
    if (address != nullptr) file.Keep();
    return address;
}

void* FromTemporaryFile(std::string_view name, std::string_view bytes, const char* entry, std::string& why) {
    // A fresh name the process alone can write (mode 0600, created exclusively), so nothing
    // else in a shared temporary folder can stand in for the module.
    std::string path = (TempDir() / (std::string(name) + "-XXXXXX")).string();
    const FileDescriptor file(::mkostemp(path.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        why = "no temporary file in " + TempDir().string() + ": " + ErrnoText();
        return nullptr;
    }
    why = WriteAll(file.Get(), bytes);
    void* address = why.empty() ? Open(path, entry, why) : nullptr;
    ::unlink(path.c_str());
    return address;
}

}  // namespace

void* LoadEmbeddedModule(std::string_view name, std::string_view bytes, const char* entry, ModuleFile via) {
    std::string why;
    void* address =
        via == ModuleFile::Memory ? FromMemory(name, bytes, entry, why) : FromTemporaryFile(name, bytes, entry, why);
    if (address == nullptr) FailWith(ErrorCode::Internal, "cannot load the module {}: {}", name, why);
    return address;
}

void* LoadEmbeddedModule(std::string_view name, std::string_view bytes, const char* entry) {
    std::string why;
    if (void* address = FromMemory(name, bytes, entry, why)) return address;
    std::string second;
    if (void* address = FromTemporaryFile(name, bytes, entry, second)) return address;
    FailWith(ErrorCode::Internal, "cannot load the module {}: {}; from a temporary file: {}", name, why, second);
}

}  // namespace stiltwork::core
