// Every file the program writes goes through CSafeFile: it is written under a
// private temporary name in its target's folder, each write and the close are
// checked, the data is flushed to the disk, and only then is it renamed to
// its target name. A file that fails is removed, so no partial file ever
// carries a target name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CSafeFile {
public:
    enum class Access {
        Private,  // owner only (recordings, the settings file)
        Shared,   // what the user's umask gives a new file (exports)
    };
    enum class Mode { Binary, Text };  // Text: the platform's line ends

    CSafeFile() = default;
    ~CSafeFile();  // abandons a file that was not committed
    CSafeFile(const CSafeFile&) = delete;
    CSafeFile& operator=(const CSafeFile&) = delete;

    // Creates the temporary file beside target. False on failure (Error() tells why).
    bool Open(const char* target, Access access, Mode mode = Mode::Binary);
    bool IsOpen() const { return m_file != nullptr; }

    // Each false once anything has failed; later calls then do nothing.
    bool Write(const void* data, size_t length);
    bool Print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // Overwrites bytes already written (a header whose sizes are known at the end).
    bool WriteAt(int64_t offset, const void* data, size_t length);
    // Reads back bytes already written; false when they are not all there.
    bool ReadAt(int64_t offset, void* data, size_t length);
    int64_t Size() const { return m_size; }

    enum class Sync {
        Now,    // the data reaches the disk before the file takes its name
        Later,  // a work file: whoever moves it out of the work directory
                // syncs it then (MoveFileNoReplace)
    };
    // Flushes, syncs (as asked), closes and renames into place (replacing an
    // existing target, or never, as asked). On any failure the temporary file
    // is removed and false returned.
    bool Commit(bool replaceExisting = true, Sync sync = Sync::Now);
    // Removes the temporary file. Safe to call at any time.
    void Abandon();

    bool Failed() const { return m_error != 0; }
    // The errno value of the first failure; 0 when none.
    int Error() const { return m_error; }

private:
    void Fail(int error);

    static constexpr int kPathMax = 4096;
    std::FILE* m_file = nullptr;
    char m_temp[kPathMax] = {};  // empty when there is nothing to remove
    char m_target[kPathMax] = {};
    Access m_access = Access::Private;
    int64_t m_size = 0;        // bytes written so far (end of file)
    int m_error = 0;
};

// Tests: makes every safe file fail with "no space" once it would grow past
// limit bytes (negative: no limit). The environment variable
// ORVEX_TEST_WRITE_LIMIT sets it for a whole process, so programs started by
// tests can be given a full disk without mounting one.
void SetSafeFileWriteLimit(int64_t limit);

// Renames, replacing an existing target; 0 or an errno value.
int RenameReplace(const char* from, const char* to);
// Renames without ever replacing an existing target; 0 or an errno value.
int RenameNoReplace(const char* from, const char* to);
// Puts a file's data on the disk (fsync); false when it cannot.
bool SyncFileToDisk(const char* path);
// Gives a file the mode the user's umask gives a new file.
bool SetSharedFileMode(const char* path);

// Reads at most size bytes of a small regular file into buf, without ever
// blocking on a named pipe or reading an endless device.
enum class SmallFileRead { Ok, Missing, NotRegular, Empty, Unreadable };
SmallFileRead ReadSmallFile(const char* path, char* buf, int size, int* length);

// Reads at most size bytes (one read) of a regular file that only its owner
// may read or change (POSIX: no group or other mode bits; Windows: its access
// list grants nobody else but the system and the administrators), without
// ever blocking on what the path names. Unreadable leaves the reason in errno.
enum class PrivateFileRead { Ok, Unreadable, NotRegular, OpenToOthers };
PrivateFileRead ReadPrivateFile(const char* path, char* buf, int size, int* length);
// How a user makes a file private on this system, for messages.
extern const char kMakePrivateHint[];

// The line end of the text files this system's programs write.
extern const char kTextLineEnd[];

// A file that only grows (a log of work done): opened for appending and
// created when missing, read back, cut back to a length, and synced to the
// disk on request. Opening never blocks on what the path names. Every
// failure leaves the reason in errno.
class CAppendFile {
public:
    CAppendFile() = default;
    ~CAppendFile();
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    bool Open(const char* path);
    // The size when it is a regular file; -1 when it is not (a pipe, a device).
    int64_t RegularSize();
    // Bytes read at offset (0 at the end); -1 on failure.
    int64_t ReadAt(int64_t offset, void* buf, size_t length);
    bool Truncate(int64_t size);
    // Writes all of data at the end.
    bool Append(const void* data, size_t length);
    bool Sync();

private:
    int m_fd = -1;
};

// Puts a new name in the folder holding path on the disk (a directory sync
// on POSIX; nothing to do on Windows).
void SyncParentDirectory(const char* path);
