/*
 * Writes each file under a hidden temporary name beside its target, and renames it into place only
 * after every write, flush, requested sync and close has succeeded; on any failure the temporary
 * is removed instead. CSafeFile keeps the first errno in m_error, and every later call checks it,
 * so a caller can write freely and look only at Commit's result. A process-wide test limit, shared
 * by every instance, turns growth past it into ENOSPC. Calls go Open, then Write, Print, WriteAt
 * or ReadAt, then Commit or Abandon; the destructor abandons. Beside it sit rename and sync
 * helpers, readers that refuse pipes and devices (one also refuses files others can reach), and
 * CAppendFile, a bare descriptor for a growing log.
 */
#include "platform/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#include <aclapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Returns -1 (no limit) when the variable is missing, empty, not wholly a decimal number, or
// negative. For example, "4096" gives 4096, while "4k" gives -1 because end stops at 'k'.
int64_t LimitFromEnvironment() {
    const char* v = std::getenv("ORVEX_TEST_WRITE_LIMIT");
    if (!v || !*v) return -1;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end && *end == 0 && n >= 0 ? n : -1;
}

// A function-local static, so the environment is read once, on first use, and every CSafeFile
// shares the one limit. It is atomic because Write loads it while SetSafeFileWriteLimit may store
// it from another thread.
std::atomic<int64_t>& WriteLimit() {
    static std::atomic<int64_t> limit{LimitFromEnvironment()};
    return limit;
}

#ifndef _WIN32
// Read once before any thread runs: umask() can only be read by setting it.
const mode_t g_umask = [] {
    // Sets a throwaway mask only to learn the current one, then restores it at once. The value
    // later masks 0666 for shared files.
    const mode_t m = ::umask(077);
    ::umask(m);
    return m;
}();
#endif

// The temporary name's pattern: a hidden name beside the target. False when
// it does not fit.
bool TempPattern(const char* target, char* out, size_t size) {
    // base ends just past the last separator, so the folder prefix is copied unchanged and the dot
    // goes before the file name alone.
    const char* base = target;
    for (const char* p = target; *p; ++p) {
#ifdef _WIN32
        if (*p == '\\' || *p == '/') base = p + 1;
#else
        if (*p == '/') base = p + 1;
#endif
    }
    // For "out/rec.wav" this gives "out/.rec.wav.XXXXXX"; the six X's are what mkstemp and
    // _mktemp_s replace. A failed or truncated result (n <= 0 or n >= size) yields false.
    const int n = std::snprintf(out, size, "%.*s.%s.XXXXXX", static_cast<int>(base - target), target, base);
    return n > 0 && static_cast<size_t>(n) < size;
}

#ifdef _WIN32
// Paths are UTF-8 on Windows and go through the wide calls, so any name
// works whatever the system's code page; converted on the stack.
struct WidePath {
    // The 4096 wide characters match kPathMax. A path that is not valid UTF-8, or does not fit,
    // leaves ok false and text empty, so the call that follows fails on an empty name rather than
    // using part of one.
    wchar_t text[4096];
    bool ok;
    explicit WidePath(const char* utf8)
        : ok(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text, 4096) > 0) {
        if (!ok) text[0] = 0;
    }
};

void RemovePath(const char* path) { ::_wremove(WidePath(path).text); }
#else
void RemovePath(const char* path) { std::remove(path); }
#endif

}  // namespace

// Any negative value is stored as -1, the single "no limit" value Write tests for.
void SetSafeFileWriteLimit(int64_t limit) { WriteLimit().store(limit < 0 ? -1 : limit); }

// Renames without ever replacing an existing target: the kernel's no-replace
// rename where the file system has it, else a hard link (which fails on an
// existing name) and removal of the old name. Returns 0 or an errno value.
int RenameNoReplace(const char* from, const char* to) {
#ifdef _WIN32
    // Flags of 0 make MoveFileExW fail when the target exists. Every failure other than a
    // cross-device move is reported as EEXIST.
    if (::MoveFileExW(WidePath(from).text, WidePath(to).text, 0)) return 0;
    return ::GetLastError() == ERROR_NOT_SAME_DEVICE ? EXDEV : EEXIST;
#else
#ifdef RENAME_NOREPLACE
    // Tried only where the headers define the flag. EINVAL, ENOSYS and ENOTSUP mean the kernel or
    // file system lacks it, so the link route is tried; any other errno, EEXIST among them, is
    // final.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
    // link fails on an existing target, so nothing is ever replaced. Once the link stands, the
    // data has both names, and the unlink only drops the old one; its result does not change the
    // answer.
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
#endif
}

int RenameReplace(const char* from, const char* to) {
#ifdef _WIN32
    // MOVEFILE_COPY_ALLOWED lets a move across volumes become a copy and delete. The switch maps
    // the few Windows errors callers tell apart to errno values, and all others to EACCES.
    if (::MoveFileExW(WidePath(from).text, WidePath(to).text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        return 0;
    }
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DISK_FULL: return ENOSPC;
        default: return EACCES;
    }
#else
    return std::rename(from, to) == 0 ? 0 : errno;
#endif
}

bool SyncFileToDisk(const char* path) {
#ifdef _WIN32
    int fd = -1;
    // _commit needs a descriptor that can write, so the file is opened read-write although nothing
    // is written. On POSIX, fsync works on a read-only descriptor.
    if (_wsopen_s(&fd, WidePath(path).text, _O_RDWR | _O_BINARY, _SH_DENYNO, 0) != 0) return false;
    const bool ok = _commit(fd) == 0;
    _close(fd);
    return ok;
#else
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

bool SetSharedFileMode(const char* path) {
#ifdef _WIN32
    (void)path;
    return true;
#else
    // Gives the mode a freshly created file would get; for example, a umask of 022 gives 0644.
    return ::chmod(path, 0666 & ~g_umask) == 0;
#endif
}

CSafeFile::~CSafeFile() { Abandon(); }

// Keeps only the first failure, so Error reports the cause rather than a later consequence. A zero
// errno becomes EIO so that Failed() still turns true.
void CSafeFile::Fail(int error) {
    if (m_error == 0) m_error = error ? error : EIO;
}

bool CSafeFile::Open(const char* target, Access access, Mode mode) {
    // Drops any earlier uncommitted temporary, so an object can be reopened; the error and size
    // are reset because each Open starts a new file.
    Abandon();
    m_error = 0;
    m_size = 0;
    m_access = access;
    char temp[kPathMax];
    // The target must fit m_target with its terminator, and the temporary pattern must fit temp. A
    // null or empty target reports ENOENT, and a too-long one reports ENAMETOOLONG.
    if (!target || !*target || std::strlen(target) >= sizeof m_target || !TempPattern(target, temp, sizeof temp)) {
        Fail(target && *target ? ENAMETOOLONG : ENOENT);
        return false;
    }
#ifdef _WIN32
    int fd = -1;
    char pattern[kPathMax];
    // pattern keeps the X's because _mktemp_s overwrites them in place, so each attempt restores
    // it. _O_EXCL makes a name that is already taken fail, and the next attempt draws a new one,
    // up to 100 times.
    std::memcpy(pattern, temp, sizeof temp);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::memcpy(temp, pattern, sizeof temp);
        if (_mktemp_s(temp, std::strlen(temp) + 1) != 0) break;
        const int flags = _O_RDWR | _O_CREAT | _O_EXCL | (mode == Mode::Text ? _O_TEXT : _O_BINARY);
        // _SH_DENYWR keeps other processes from writing the temporary while it is open.
        if (_wsopen_s(&fd, WidePath(temp).text, flags, _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0) fd = -1;
    }
    if (fd < 0) {
        Fail(errno);
        return false;
    }
    m_file = _fdopen(fd, mode == Mode::Text ? "w+t" : "w+b");
    if (!m_file) {
        Fail(errno);
        _close(fd);
    }
#else
    (void)mode;
    // The temporary is private whatever the access asked for; a Shared file gets its wider mode
    // only in Commit. Close-on-exec is set separately because mkstemp takes no flags.
    const int fd = ::mkstemp(temp);  // 0600
    if (fd < 0) {
        Fail(errno);
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Always binary here, since text and binary streams are the same on POSIX.
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        Fail(errno);
        ::close(fd);
    }
#endif
    // The temporary's name is not yet in m_temp, so it is removed directly; Abandon would not find
    // it.
    if (!m_file) {
        RemovePath(temp);
        return false;
    }
    // Both names are stored only on success, so a failed Open leaves m_temp empty and Abandon has
    // nothing to remove.
    std::memcpy(m_temp, temp, sizeof m_temp);
    std::snprintf(m_target, sizeof m_target, "%s", target);
    return true;
}

namespace {
constexpr size_t kDirectWriteBytes = 32768;
}  // namespace

bool CSafeFile::Write(const void* data, size_t length) {
    if (!m_file || m_error) return false;
    if (length == 0) return true;
    // The limit caps allowed at what remains below it. With limit 100, m_size 90 and length 30,
    // allowed is 10: those 10 bytes are written, then ENOSPC is recorded, like a disk that fills
    // partway through a write.
    const int64_t limit = WriteLimit().load();
    size_t allowed = length;
    if (limit >= 0 && m_size + static_cast<int64_t>(length) > limit) {
        allowed = m_size < limit ? static_cast<size_t>(limit - m_size) : 0;
    }
    size_t done = 0;
    if (allowed >= kDirectWriteBytes) {
        // A large block goes to the file at once: one system call, no copy
        // through the stream's buffer.
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The flush sends bytes still in the stdio buffer to the file ahead of these, keeping the
        // writes in order. write may take only part of the block, so the loop resumes at done; on
        // POSIX, EINTR retries.
        if (std::fflush(m_file) == 0) {
            while (done < allowed) {
#ifdef _WIN32
                const int n = _write(_fileno(m_file), bytes + done, static_cast<unsigned>(allowed - done));
#else
                const ssize_t n = ::write(::fileno(m_file), bytes + done, allowed - done);
                if (n < 0 && errno == EINTR) continue;
#endif
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        }
    } else if (allowed) {
        done = std::fwrite(data, 1, allowed, m_file);
    }
    // m_size counts what actually reached the file, even after a short write, so it stays the true
    // end that WriteAt, ReadAt and the limit rely on.
    m_size += static_cast<int64_t>(done);
    if (done != allowed) {
        Fail(errno);
        return false;
    }
    // Reached only when every allowed byte was written, so the failure is purely the test limit.
    if (allowed != length) {
        Fail(ENOSPC);
        return false;
    }
    return true;
}

bool CSafeFile::Print(const char* format, ...) {
    if (!m_file || m_error) return false;
    char small[512];
    va_list args;
    va_start(args, format);
    // n is the full length the text needs. When it exceeds the 512-byte stack buffer, the text is
    // formatted again into a heap string of n + 1 bytes; va_start is repeated because a used
    // va_list cannot be reused. Only the n characters are written, never the terminator.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        Fail(EINVAL);
        return false;
    }
    if (static_cast<size_t>(n) < sizeof small) return Write(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    return Write(big.data(), static_cast<size_t>(n));
}

bool CSafeFile::WriteAt(int64_t offset, const void* data, size_t length) {
    if (!m_file || m_error) return false;
    // Only bytes already written can be overwritten, so the file never grows here and m_size stays
    // right. For example, with 44 bytes written, offset 40 with length 4 passes, while offset 42
    // with length 4 fails with EINVAL.
    if (offset < 0 || offset + static_cast<int64_t>(length) > m_size) {
        Fail(EINVAL);
        return false;
    }
    const int64_t end = m_size;
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) {
        Fail(errno);
        return false;
    }
    const bool ok = std::fwrite(data, 1, length, m_file) == length;
    if (!ok) Fail(errno);
    // Returns to the end so that later Writes append. A failure of this seek is recorded even when
    // the patch itself succeeded.
    if (std::fseek(m_file, static_cast<long>(end), SEEK_SET) != 0) Fail(errno);
    return ok && !m_error;
}

bool CSafeFile::ReadAt(int64_t offset, void* data, size_t length) {
    if (!m_file || m_error) return false;
    // An out-of-range read returns false without recording a failure, so the file can still be
    // committed.
    if (offset < 0 || offset + static_cast<int64_t>(length) > m_size) return false;
    // The seek also ends the writing, as stdio asks before a read.
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) {
        Fail(errno);
        return false;
    }
    const bool ok = std::fread(data, 1, length, m_file) == length;
    // Going back to m_size lets the next Write append, and it switches the stream from reading
    // back to writing as stdio requires.
    if (std::fseek(m_file, static_cast<long>(m_size), SEEK_SET) != 0) Fail(errno);
    return ok && !m_error;
}

bool CSafeFile::Commit(bool replaceExisting, Sync sync) {
    if (!m_file) return false;
    if (!m_error && std::fflush(m_file) != 0) Fail(errno);
    const bool now = sync == Sync::Now;
#ifdef _WIN32
    if (!m_error && now && _commit(_fileno(m_file)) != 0) Fail(errno);
#else
    if (!m_error && now && ::fsync(::fileno(m_file)) != 0) Fail(errno);
    // A Shared file widens mkstemp's 0600 before it takes its name, so it never appears under the
    // target name with the wrong mode.
    if (!m_error && m_access == Access::Shared && ::fchmod(::fileno(m_file), 0666 & ~g_umask) != 0) Fail(errno);
#endif
    // Always runs, even after a failure, so the stream is freed; a close failure (data that could
    // not be written) is kept as well.
    if (std::fclose(m_file) != 0) Fail(errno);
    m_file = nullptr;
    // Renames only when nothing failed. Otherwise m_temp still names the temporary, and Abandon
    // removes it.
    if (!m_error) {
        int err = 0;
        if (replaceExisting) {
#ifdef _WIN32
            if (!::MoveFileExW(WidePath(m_temp).text, WidePath(m_target).text, MOVEFILE_REPLACE_EXISTING)) err = EACCES;
#else
            if (std::rename(m_temp, m_target) != 0) err = errno;
#endif
        } else {
            err = RenameNoReplace(m_temp, m_target);
        }
        if (err) Fail(err);
    }
    const bool ok = !m_error;
    // After the rename the temporary name no longer exists; clearing it keeps Abandon from
    // removing anything.
    if (ok) m_temp[0] = 0;  // renamed: nothing left to remove
    Abandon();
    return ok;
}

// m_error is left as it is, so Error still reports why a Commit failed.
void CSafeFile::Abandon() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_temp[0]) RemovePath(m_temp);
    m_temp[0] = 0;
    m_target[0] = 0;
}

SmallFileRead ReadSmallFile(const char* path, char* buf, int size, int* length) {
    *length = 0;
#ifdef _WIN32
    struct _stat64 st;
    const WidePath wide(path);
    if (_wstat64(wide.text, &st) != 0) return errno == ENOENT ? SmallFileRead::Missing : SmallFileRead::Unreadable;
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return SmallFileRead::NotRegular;
    int fd = -1;
    if (_wsopen_s(&fd, wide.text, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0) return SmallFileRead::Unreadable;
    int n = 0;
    // Stops at end of file or on a read error; an error counts as the end, and the bytes read so
    // far are kept.
    while (n < size) {
        const int got = _read(fd, buf + n, static_cast<unsigned>(size - n));
        if (got <= 0) break;
        n += got;
    }
    _close(fd);
#else
    // Never blocks on a named pipe without a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // ENOTDIR, meaning a path through something that is not a folder, also counts as missing.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SmallFileRead::Missing : SmallFileRead::Unreadable;
    struct stat st;
    // The check is on the open descriptor, so it applies to the very file that is read. A failed
    // fstat reports NotRegular.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SmallFileRead::NotRegular;
    }
    int n = 0;
    while (n < size) {
        const ssize_t got = ::read(fd, buf + n, static_cast<size_t>(size - n));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += static_cast<int>(got);
    }
    ::close(fd);
#endif
    *length = n;
    // Empty also covers a read that failed before yielding any byte.
    return n == 0 ? SmallFileRead::Empty : SmallFileRead::Ok;
}

#ifdef _WIN32
const char kMakePrivateHint[] = "icacls <file> /inheritance:r /grant:r %USERNAME%:F";
const char kTextLineEnd[] = "\r\n";
#else
const char kMakePrivateHint[] = "chmod 600";
const char kTextLineEnd[] = "\n";
#endif

#ifdef _WIN32
namespace {

// Whether a file's access list lets anyone but its owner, this user, the
// system and the administrators (who may read anything, as root may) read or
// change its data or its access. A file without a list (FAT) is everyone's;
// one whose list cannot be read counts as open too.
bool OpenToOthers(HANDLE file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // If the owner or the list cannot be read, the file counts as open, so the caller refuses it
    // rather than reading it.
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        return true;
    }
    // If the token or its user cannot be read, self stays null and only the owner and the
    // well-known accounts count as the file's own.
    alignas(TOKEN_USER) unsigned char userBuf[256];
    PSID self = nullptr;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD got = 0;
        if (::GetTokenInformation(token, TokenUser, userBuf, sizeof userBuf, &got)) {
            self = reinterpret_cast<TOKEN_USER*>(userBuf)->User.Sid;
        }
        ::CloseHandle(token);
    }
    // These are the rights that read or change the data or the access list; an entry granting only
    // other rights, such as attributes, is ignored.
    constexpr DWORD kReachesData = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ | GENERIC_WRITE |
                                   GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    // A null list means no list at all, so everyone has access. The loop stops at the first entry
    // that grants such a right to anyone outside the own set.
    bool open = dacl == nullptr;
    for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) {
            open = true;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Denials only take away; a grant only for the files inside a folder grants nothing here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kReachesData) == 0) continue;
        const PSID sid = &allowed->SidStart;
        const bool own = (owner && ::EqualSid(sid, owner)) || (self && ::EqualSid(sid, self)) ||
                         ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                         ::IsWellKnownSid(sid, WinCreatorOwnerSid);
        open = !own;
    }
    ::LocalFree(sd);
    return open;
}

}  // namespace
#endif

PrivateFileRead ReadPrivateFile(const char* path, char* buf, int size, int* length) {
    *length = 0;
#ifdef _WIN32
    int fd = -1;
    if (_wsopen_s(&fd, WidePath(path).text, _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) {
        return PrivateFileRead::Unreadable;
    }
    struct _stat64 st;
    // Both the type and the access checks use the open descriptor, so they apply to the bytes then
    // read.
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return PrivateFileRead::NotRegular;
    }
    if (OpenToOthers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) {
        _close(fd);
        return PrivateFileRead::OpenToOthers;
    }
    // A single read, so a short read returns only what came. errno is saved because close may
    // change it, and it is restored for the caller on failure.
    const int n = _read(fd, buf, static_cast<unsigned>(size));
    const int error = errno;
    _close(fd);
#else
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return PrivateFileRead::Unreadable;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PrivateFileRead::NotRegular;
    }
    // Any group or other bit, even execute alone, counts as open.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return PrivateFileRead::OpenToOthers;
    }
    const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
    const int error = errno;
    ::close(fd);
#endif
    if (n < 0) {
        errno = error;
        return PrivateFileRead::Unreadable;
    }
    *length = static_cast<int>(n);
    return PrivateFileRead::Ok;
}

CAppendFile::~CAppendFile() {
#ifdef _WIN32
    if (m_fd >= 0) _close(m_fd);
#else
    if (m_fd >= 0) ::close(m_fd);
#endif
}

bool CAppendFile::Open(const char* path) {
#ifdef _WIN32
    const WidePath wide(path);
    // Invalid UTF-8 fails with EINVAL before any open is tried.
    if (!wide.ok) {
        errno = EINVAL;
        return false;
    }
    const int flags = _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
    if (_wsopen_s(&m_fd, wide.text, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) m_fd = -1;
#else
    // At creation the kernel masks 0666 with the umask. O_APPEND sends every write to the end,
    // whatever pread or a seek did.
    m_fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
#endif
    return m_fd >= 0;
}

int64_t CAppendFile::RegularSize() {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(m_fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<int64_t>(st.st_size);
}

int64_t CAppendFile::ReadAt(int64_t offset, void* buf, size_t length) {
#ifdef _WIN32
    // Reads only move the position; appends always go to the end.
    if (_lseeki64(m_fd, offset, SEEK_SET) < 0) return -1;
    // _read takes an unsigned count, so reads are capped at 1 GiB; the caller gets fewer bytes and
    // reads again. On POSIX, pread leaves the file position alone.
    const unsigned chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length);
    return _read(m_fd, buf, chunk);
#else
    for (;;) {
        const ssize_t n = ::pread(m_fd, buf, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
#endif
}

// A size past the end extends the file with zero bytes.
bool CAppendFile::Truncate(int64_t size) {
#ifdef _WIN32
    return _chsize_s(m_fd, size) == 0;
#else
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
#endif
}

bool CAppendFile::Append(const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // Writes may be partial, so the loop goes on from done. On failure, the bytes already written
    // stay in the file.
    while (done < length) {
#ifdef _WIN32
        const unsigned chunk = length - done > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length - done);
        const int n = _write(m_fd, bytes + done, chunk);
#else
        const ssize_t n = ::write(m_fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CAppendFile::Sync() {
#ifdef _WIN32
    return _commit(m_fd) == 0;
#else
    return ::fsync(m_fd) == 0;
#endif
}

void SyncParentDirectory(const char* path) {
#ifdef _WIN32
    (void)path;
#else
    const char* slash = std::strrchr(path, '/');
    // "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".". Failure to open or sync the
    // folder is ignored.
    const std::string dir = !slash ? "." : slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
#endif
}
