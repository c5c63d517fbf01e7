#include "util/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "util/errno_text.h"

namespace corvane::util {

namespace {

namespace fs = std::filesystem;

using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> last_error() { return std::unexpected(errno_text(errno)); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Mode and owner of the old file (or private to the user for a new one), then the contents,
// synced to disk.
Outcome fill(int fd, const struct stat* old, std::string_view contents) {
    const mode_t mode = old ? (old->st_mode & 07777) : (S_IRUSR | S_IWUSR);
    if (::fchmod(fd, mode) != 0) return last_error();
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        return last_error();
    }
    if (!write_all(fd, contents) || ::fsync(fd) != 0) return last_error();
    return {};
}

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix(10, 'x');
    for (char& c : suffix) c = kChars[device() % (sizeof kChars - 1)];
    return suffix;
}

// Gives the complete unnamed file a temporary name beside the target, then renames it over the
// target. Only a crash between the two calls can leave that name behind, holding the complete
// new document.
Outcome link_into_place(int fd, const fs::path& dir, const fs::path& target) {
    const std::string proc = fmt::format("/proc/self/fd/{}", fd);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path name = dir / ("." + target.filename().string() + ".tmp-" + random_suffix());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return last_error();
        }
        if (::rename(name.c_str(), target.c_str()) != 0) {
            const int err = errno;
            ::unlink(name.c_str());
            return std::unexpected(errno_text(err));
        }
        return {};
    }
    return std::unexpected(errno_text(EEXIST));
}

// No temporary file can be made here (the folder is read-only, for one), as opposed to a
// file system that has no unnamed files.
bool cannot_create_in(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Writes through a named temporary file, for file systems without unnamed ones; a crash while
// writing leaves that file behind. `no_temp` tells that none could be made.
Outcome replace_via_named_temp(const fs::path& dir, const fs::path& target, const struct stat* old,
                               std::string_view contents, bool& no_temp) {
    std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        no_temp = cannot_create_in(errno);
        return last_error();
    }
    Outcome done = fill(fd.get(), old, contents);
    if (done && !fd.close()) done = last_error();
    if (done && ::rename(pattern.c_str(), target.c_str()) != 0) done = last_error();
    if (!done) ::unlink(pattern.c_str());
    return done;
}

// The file keeps its inode: every hard link sees the new text, and the mode stays as it was.
// New text first, then the cut, so that a failure part-way never leaves an emptied file.
Outcome rewrite_in_place(const fs::path& target, std::string_view contents) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return last_error();
    if (!write_all(fd.get(), contents)) return last_error();
    if (::ftruncate(fd.get(), static_cast<off_t>(contents.size())) != 0 || ::fsync(fd.get()) != 0) {
        return last_error();
    }
    if (!fd.close()) return last_error();
    return {};
}

}  // namespace

Outcome replace_file(const std::string& path, std::string_view contents) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        target = fs::canonical(target, ec);
        if (ec) return std::unexpected(ec.message());
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Renaming over a device, FIFO or socket would destroy it rather than rewrite a file.
    if (exists && !S_ISREG(old.st_mode)) return std::unexpected("not a regular file");
    if (exists && old.st_nlink > 1) return rewrite_in_place(target, contents);

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const struct stat* old_stat = exists ? &old : nullptr;
    Fd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    bool no_temp = unnamed.get() < 0 && cannot_create_in(errno);
    Outcome done;
    if (unnamed.get() >= 0) {
        done = fill(unnamed.get(), old_stat, contents);
        if (done) done = link_into_place(unnamed.get(), dir, target);
    } else if (no_temp) {
        done = last_error();
    } else {
        done = replace_via_named_temp(dir, target, old_stat, contents, no_temp);
    }
    if (!done && no_temp && exists) return rewrite_in_place(target, contents);
    if (!done) return done;

    // Make the rename itself durable; the new contents are already safe if this fails.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace corvane::util
