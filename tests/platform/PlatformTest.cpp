/*
 * Exercises the platform layer: the work directory taken from ORVEX_DIR, moves, copies, renames,
 * name matching, the port read from ORVEX_PORT, the headless and absent windows, CSafeFile's
 * all-or-nothing writes, bounded small and private file reads, and process checks. WorkDirTest
 * gives each test a fresh per-process directory through ORVEX_DIR and calls ResetWorkDir after
 * each change of the variable, so a test must call CreateWorkDir before it writes there. POSIX
 * runs check permission bits and named pipes. Windows runs set access lists and check that
 * non-ASCII UTF-8 names survive the system's code page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>
#include <vector>
#endif

#ifndef _WIN32
#include "SmallTmpfs.h"
#endif
#include "platform/NativePath.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "platform/headless/HeadlessWindow.h"

namespace fs = std::filesystem;

class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart, and remove_all clears anything an
        // earlier run left behind.
        dir = fs::temp_directory_path() / ("orvex-platform-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        SetEnvironmentValue("ORVEX_DIR", dir.string().c_str());
        ResetWorkDir();
    }
    void TearDown() override {
        fs::remove_all(dir);
        // Passing nullptr unsets the variable, and the reset keeps later tests from seeing the
        // deleted directory.
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        ResetWorkDir();
    }
    // The temporary stream is flushed and closed at the end of the statement, so the content is on
    // disk when Touch returns.
    void Touch(const fs::path& p, const std::string& content = "x") { std::ofstream(p) << content; }
    fs::path dir;
};

TEST_F(WorkDirTest, WorkDirComesFromEnvironmentAndIsCreated) {
    EXPECT_EQ(std::string(WorkDir()), dir.string());
    ASSERT_TRUE(CreateWorkDir());
    EXPECT_TRUE(fs::is_directory(dir));
    // Sixteen bytes cannot hold the temporary directory path plus "/Orvex.cfg", so WorkPath must
    // report failure instead of truncating.
    char path[16];
    EXPECT_FALSE(WorkPath("Orvex.cfg", path, sizeof path)) << "a path that does not fit is refused";
}

TEST_F(WorkDirTest, MoveNeverReplacesButCopyDoes) {
    ASSERT_TRUE(CreateWorkDir());
    Touch(dir / "a", "A");
    Touch(dir / "b", "B");
    // The target b exists, so the move is refused and a must still be there.
    EXPECT_FALSE(MoveFileNoReplace((dir / "a").string().c_str(), (dir / "b").string().c_str()));
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(MoveFileNoReplace((dir / "a").string().c_str(), (dir / "c").string().c_str()));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(CopyFileReplace((dir / "c").string().c_str(), (dir / "b").string().c_str()));
    std::ifstream in(dir / "b");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "A");
}

TEST_F(WorkDirTest, MoveAcrossFileSystemsLeavesNoPartialFile) {
    ASSERT_TRUE(CreateWorkDir());
    fs::path shm = "/dev/shm";
    std::error_code ec;
    // The error_code overload keeps a missing /dev/shm from throwing; fs::status is reached only
    // once the directory is known to exist.
    if (!fs::is_directory(shm, ec) || fs::status(shm).type() != fs::file_type::directory) GTEST_SKIP() << "no /dev/shm";
    fs::path src = shm / ("orvex-move-" + std::to_string(::getpid()));
    Touch(src, "payload");
    EXPECT_TRUE(MoveFileNoReplace(src.string().c_str(), (dir / "moved").string().c_str()));
    EXPECT_FALSE(fs::exists(src));
    std::ifstream in(dir / "moved");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "payload");
    // An existing target is kept and the source stays where it was.
    Touch(src, "other");
    EXPECT_FALSE(MoveFileNoReplace(src.string().c_str(), (dir / "moved").string().c_str()));
    EXPECT_TRUE(fs::exists(src));
    fs::remove(src, ec);
    // No name in the work directory may contain ".part" after either move, whether it succeeded or
    // was refused.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
}

TEST_F(WorkDirTest, EnumeratesOnlyMatchingNames) {
    ASSERT_TRUE(CreateWorkDir());
    // Only "Orvex1.wav" and "Orvex.wav" must match: "*" may be empty, the match covers the whole
    // name ("Orvex22.wav.bak" fails), and case counts ("orvex3.wav" fails).
    for (const char* n : {"Orvex1.wav", "Orvex.wav", "Orvex22.wav.bak", "orvex3.wav", "Orvex.cfg"}) Touch(dir / n);
    std::set<std::string> found;
    // The captureless lambda converts to a plain function pointer, and ctx carries the set it
    // fills.
    ForEachFileMatching(dir.string().c_str(), "Orvex*.wav",
                        [](const char* name, void* ctx) { static_cast<std::set<std::string>*>(ctx)->insert(name); },
                        &found);
    EXPECT_EQ(found, (std::set<std::string>{"Orvex1.wav", "Orvex.wav"}));
}

TEST(PlatformTest, PortFromEnvironment) {
    SetEnvironmentValue("ORVEX_PORT", "23456");
    EXPECT_EQ(RecorderPort(), 23456);
    // Zero, a value above 65535, trailing junk and an empty value each fall back to 12345, as does
    // an unset variable.
    for (const char* bad : {"0", "70000", "12a", ""}) {
        SetEnvironmentValue("ORVEX_PORT", bad);
        EXPECT_EQ(RecorderPort(), 12345) << bad;
    }
    SetEnvironmentValue("ORVEX_PORT", nullptr);
    EXPECT_EQ(RecorderPort(), 12345);
}

TEST(PlatformTest, NullWindowDropsCallsSafely) {
    InstallWindow(nullptr);
    // The buffer starts non-empty so the check shows GetText still writes an empty string.
    char buf[8] = "junk";
    EXPECT_EQ(Win().GetText(1016, buf, 7), 0);
    EXPECT_STREQ(buf, "");
    // With no window installed, a yes/no question answers No.
    EXPECT_EQ(Win().ShowMessageBox("x", MsgBoxKind::YesNo), MsgBoxAnswer::No);
    EXPECT_EQ(Audio().DeviceCount(), 0);
    Audio().Beep(1000, 200);  // returns at once
}

TEST(HeadlessWindowTest, ListRowsTextsAndScriptedAnswers) {
    CHeadlessWindow w;
    w.InsertRow(1000, 0, "a");
    // Index 5 is past the single row, so "b" becomes row 1.
    w.InsertRow(1000, 5, "b");  // past the end: appended
    w.SetCell(1000, 1, 3, "cell");
    char buf[8];
    // A limit of 2 cuts the cell text to two characters and returns that count.
    EXPECT_EQ(w.GetCellText(1000, 1, 3, buf, 2), 2);
    EXPECT_STREQ(buf, "ce");
    // Row 9 does not exist, so nothing is copied and 0 comes back.
    EXPECT_EQ(w.GetCellText(1000, 9, 0, buf, 7), 0);
    w.SelectRow(1000, 1);
    EXPECT_EQ(w.GetSelectedRow(1000), 1);
    w.DeleteAllRows(1000);
    // Deleting all rows also clears the selection, shown as -1.
    EXPECT_EQ(w.GetSelectedRow(1000), -1);

    // A queued answer is used once; the next yes/no question finds the queue empty and answers
    // Yes. Both questions are recorded in Messages().
    w.QueueYesNo(MsgBoxAnswer::No);
    EXPECT_EQ(w.ShowMessageBox("q1", MsgBoxKind::YesNo), MsgBoxAnswer::No);
    EXPECT_EQ(w.ShowMessageBox("q2", MsgBoxKind::YesNo), MsgBoxAnswer::Yes);
    ASSERT_EQ(w.Messages().size(), 2u);

    char path[64];
    // Without a queued path the dialog reports cancel; after QueuePath-style queuing the path is
    // copied into the buffer.
    EXPECT_FALSE(w.SaveFileDialog({}, path, 63));
    w.QueueSavePath("/tmp/x.wav");
    EXPECT_TRUE(w.SaveFileDialog({}, path, 63));
    EXPECT_STREQ(path, "/tmp/x.wav");
}

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // A missing file reads as an empty string; binary mode keeps line ends exactly as stored.
    if (in) s << in.rdbuf();
    return s.str();
}

#ifndef _WIN32
mode_t CurrentUmask() {
    // umask can only be read by setting it, so any value is set and the old mask restored at once.
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

mode_t Mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
#endif

// Names in dir other than the ones given: leftovers of a failed write.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST_F(WorkDirTest, SafeFileReachesItsNameWholeWithItsModeOrNotAtAll) {
    ASSERT_TRUE(CreateWorkDir());
#ifndef _WIN32
    EXPECT_EQ(Mode(dir), 0700u) << "the work directory is its owner's alone";
#endif
    const fs::path target = dir / "out.wav";
    {
        CSafeFile f;
        ASSERT_TRUE(f.Open(target.string().c_str(), CSafeFile::Access::Private));
        EXPECT_TRUE(f.Write("RIFF....", 8));
        EXPECT_TRUE(f.Print("%s-%d", "data", 42));
        // WriteAt overwrites offsets 4 to 7 ("....") with "size" and leaves the data after them,
        // giving "RIFFsizedata-42".
        EXPECT_TRUE(f.WriteAt(4, "size", 4));
        // Until Commit the bytes live under another name; the Names check below shows it is gone
        // afterwards.
        EXPECT_FALSE(fs::exists(target)) << "nothing under the name before the commit";
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(Slurp(target), "RIFFsizedata-42");
#ifndef _WIN32
    // A private file is 0600 whatever the umask.
    EXPECT_EQ(Mode(target), 0600u);
#endif
    EXPECT_EQ(Names(dir), (std::set<std::string>{"out.wav"}));

    // Shared files follow the umask; a commit that must not replace does not.
    const fs::path shared = dir / "list.csv";
    {
        CSafeFile f;
        ASSERT_TRUE(f.Open(shared.string().c_str(), CSafeFile::Access::Shared, CSafeFile::Mode::Text));
        f.Print("a;b;\n");
        ASSERT_TRUE(f.Commit());
    }
#ifndef _WIN32
    EXPECT_EQ(Mode(shared), 0666u & ~CurrentUmask());
#endif
    {
        CSafeFile f;
        ASSERT_TRUE(f.Open(shared.string().c_str(), CSafeFile::Access::Shared));
        f.Print("other");
        // Commit(false) must not replace the existing list.csv, so it fails with EEXIST and the
        // first contents stay.
        EXPECT_FALSE(f.Commit(false));
        EXPECT_EQ(f.Error(), EEXIST);
    }
#ifdef _WIN32
    EXPECT_EQ(Slurp(shared), "a;b;\r\n") << "a text file has the system's line ends";
#else
    EXPECT_EQ(Slurp(shared), "a;b;\n");
#endif

    // Abandoned, failed or never committed: the temporary file goes, an
    // earlier file of that name stays as it was.
    SetSafeFileWriteLimit(10);
    {
        CSafeFile f;
        ASSERT_TRUE(f.Open(target.string().c_str(), CSafeFile::Access::Private));
        // With the limit at 10 bytes, 8 fit and 4 more would make 12, so the second write fails
        // with ENOSPC and the file stays failed.
        EXPECT_TRUE(f.Write("12345678", 8));
        EXPECT_FALSE(f.Write("9abc", 4));
        EXPECT_EQ(f.Error(), ENOSPC);
        EXPECT_FALSE(f.Write("d", 1)) << "nothing after a failure";
        EXPECT_FALSE(f.Commit());
    }
    SetSafeFileWriteLimit(-1);
    {
        // Destroying a CSafeFile without Commit removes its temporary file and never creates
        // "dropped".
        CSafeFile f;
        ASSERT_TRUE(f.Open((dir / "dropped").string().c_str(), CSafeFile::Access::Private));
        f.Write("x", 1);
    }
    EXPECT_EQ(Slurp(target), "RIFFsizedata-42");
    EXPECT_EQ(Names(dir), (std::set<std::string>{"out.wav", "list.csv"}));

    CSafeFile none;
    // A missing parent directory makes Open fail, and Error() keeps ENOENT.
    EXPECT_FALSE(none.Open((dir / "no-such-dir" / "x").string().c_str(), CSafeFile::Access::Private));
    EXPECT_EQ(none.Error(), ENOENT);

    // Moved and copied files leave the private directory with the user's usual mode.
    ASSERT_TRUE(MoveFileNoReplace(target.string().c_str(), (dir / "moved.wav").string().c_str()));
#ifndef _WIN32
    EXPECT_EQ(Mode(dir / "moved.wav"), 0666u & ~CurrentUmask());
    ::chmod(shared.string().c_str(), 0600);
#endif
    // The source was set to 0600 first, so the copy's mode shows it comes from the umask and not
    // from the source.
    ASSERT_TRUE(CopyFileReplace(shared.string().c_str(), (dir / "copy.csv").string().c_str()));
#ifndef _WIN32
    EXPECT_EQ(Mode(dir / "copy.csv"), 0666u & ~CurrentUmask());
#endif
    EXPECT_EQ(Slurp(dir / "copy.csv"), Slurp(shared));
}

TEST_F(WorkDirTest, FileCallsKeepANameOutsideAscii) {
    // Paths are UTF-8 on every system; on Windows they must reach the file
    // system as the same name, whatever the system's code page.
    ASSERT_TRUE(CreateWorkDir());
    const auto u8 = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
    // A forward slash is used on every system, Windows included.
    const std::string base = dir.string() + "/";
    const std::string written = base + u8(u8"Запись №1.wav");
    const std::string moved = base + u8(u8"Ёлка.wav");
    const std::string copied = base + u8(u8"Копия.wav");
    {
        CSafeFile f;
        ASSERT_TRUE(f.Open(written.c_str(), CSafeFile::Access::Private));
        ASSERT_TRUE(f.Write("RIFF", 4));
        ASSERT_TRUE(f.Commit());
    }
    // A path built from char8_t text reaches the native name regardless of code page, giving an
    // independent check of the written name.
    EXPECT_TRUE(fs::exists(dir / fs::path(u8"Запись №1.wav")));
    EXPECT_TRUE(FileExists(written.c_str()));
    char buf[8];
    int length = 0;
    // Four bytes were written and the buffer holds 8, so the whole file is read and length is 4.
    EXPECT_EQ(ReadSmallFile(written.c_str(), buf, sizeof buf, &length), SmallFileRead::Ok);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(length)), "RIFF");
    ASSERT_TRUE(MoveFileNoReplace(written.c_str(), moved.c_str()));
    ASSERT_TRUE(CopyFileReplace(moved.c_str(), copied.c_str()));
    EXPECT_EQ(Slurp(dir / fs::path(u8"Копия.wav")), "RIFF");
    std::set<std::string> found;
    ForEachFileMatching(dir.string().c_str(), "*.wav",
                        [](const char* name, void* ctx) { static_cast<std::set<std::string>*>(ctx)->insert(name); }, &found);
    // Enumeration hands names back as UTF-8 that compare equal to the u8 literals.
    EXPECT_EQ(found, (std::set<std::string>{u8(u8"Ёлка.wav"), u8(u8"Копия.wav")}));
    EXPECT_TRUE(RemoveFile(copied.c_str()));
    EXPECT_FALSE(fs::exists(dir / fs::path(u8"Копия.wav")));
}

#ifndef _WIN32  // a mounted tmpfs is Linux's
TEST_F(WorkDirTest, SafeFileOnAFullFileSystem) {
    // A 64 KiB tmpfs makes the file system itself run out of space, unlike the injected write
    // limit.
    SmallTmpfs disk("64k");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here; the injected limit covers the same paths";
    const fs::path target = fs::path(disk.Path()) / "big.wav";
    std::ofstream(target) << "old";
    const std::string block(16384, 'x');
    CSafeFile f;
    ASSERT_TRUE(f.Open(target.c_str(), CSafeFile::Access::Private));
    bool ok = true;
    // Sixteen 16 KiB blocks make 256 KiB; the loop stops at the first failed write, and the
    // failure may show there or only at Commit, hence ok && Commit.
    for (int i = 0; i < 16 && ok; ++i) ok = f.Write(block.data(), block.size());
    EXPECT_FALSE(ok && f.Commit()) << "64 KiB do not hold 256 KiB";
    EXPECT_EQ(f.Error(), ENOSPC);
    // After Abandon the old file must be untouched and no temporary name left on the disk.
    f.Abandon();
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(Names(disk.Path()), (std::set<std::string>{"big.wav"}));
}
#endif

TEST_F(WorkDirTest, SmallFilesAreReadOnlyWhenRegularAndNeverPastTheirBound) {
    ASSERT_TRUE(CreateWorkDir());
    Touch(dir / "regular", "0123456789");
    Touch(dir / "empty", "");
    fs::create_directory(dir / "directory");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
#endif
    const struct {
        fs::path path;
        SmallFileRead result;
        int length;
    } cases[] = {
        {dir / "regular", SmallFileRead::Ok, 4},  // cut to the buffer
        {dir / "empty", SmallFileRead::Empty, 0},
        {dir / "missing", SmallFileRead::Missing, 0},
        {dir / "directory", SmallFileRead::NotRegular, 0},
#ifndef _WIN32  // named pipes and devices in the file tree are POSIX's
        {dir / "fifo", SmallFileRead::NotRegular, 0},  // no writer: must not wait for one
        {"/dev/zero", SmallFileRead::NotRegular, 0},   // endless
#endif
    };
    // Each buffer holds 4 bytes, so the regular file is cut to 4, and length starts at -1 to show
    // every result sets it.
    for (const auto& c : cases) {
        char buf[4];
        int length = -1;
        EXPECT_EQ(ReadSmallFile(c.path.string().c_str(), buf, sizeof buf, &length), c.result) << c.path;
        EXPECT_EQ(length, c.length) << c.path;
    }
}

TEST_F(WorkDirTest, Utf8PathsRenamesSizesAndTrees) {
    // On Windows the standard path type reads a narrow name in the system's
    // code page; the layers' UTF-8 names must keep every letter.
    ASSERT_TRUE(CreateWorkDir());
    const auto u8 = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
    const std::string folder = dir.string() + "/" + u8(u8"Архив звонков");
    const std::string file = folder + "/" + u8(u8"Запись №1.wav");
    // NativePath turns UTF-8 into the standard path type and Utf8Path turns it back, so both parts
    // of the name must come back unchanged.
    EXPECT_EQ(Utf8Path(NativePath(file).filename()), u8(u8"Запись №1.wav"));
    EXPECT_EQ(Utf8Path(NativePath(file).parent_path()), folder);
    ASSERT_TRUE(fs::create_directory(NativePath(folder)));
    Touch(NativePath(file), "new");
    Touch(dir / "old.csv", "old");
    // "new" is 3 bytes, and a missing file gives -1.
    EXPECT_EQ(FileSizeOf(file.c_str()), 3);
    EXPECT_EQ(FileSizeOf((dir / "missing").string().c_str()), -1);

    // A rename replaces an existing target (on Windows only when asked to).
    EXPECT_EQ(RenameReplace(file.c_str(), (dir / "old.csv").string().c_str()), 0);
    EXPECT_EQ(Slurp(dir / "old.csv"), "new");
    EXPECT_EQ(RenameReplace(file.c_str(), (dir / "other.csv").string().c_str()), ENOENT);

    Touch(NativePath(folder + "/" + u8(u8"ещё.wav")), "x");
    // The folder still holds a file, so only a recursive removal can make it disappear.
    RemoveDirectoryTree(folder.c_str());
    EXPECT_FALSE(fs::exists(NativePath(folder)));

    char temp[4096];
    // The directory must exist and end without a separator; a 2-byte buffer cannot hold it, so
    // that call fails.
    ASSERT_TRUE(TemporaryDirectory(temp, sizeof temp));
    EXPECT_TRUE(fs::is_directory(NativePath(temp))) << temp;
    const char last = temp[std::strlen(temp) - 1];
    EXPECT_TRUE(last != '/' && last != '\\') << temp;
    EXPECT_FALSE(TemporaryDirectory(temp, 2)) << "a folder that does not fit is refused";
}

#ifdef _WIN32
// Gives a file a list of its own (nothing inherited): full access for this
// user, and reading for the groups named.
bool SetFileAccess(const fs::path& p, std::initializer_list<WELL_KNOWN_SID_TYPE> readers) {
    // The buffer is aligned for TOKEN_USER and receives the current user's SID;
    // GetTokenInformation fails if 256 bytes are too few.
    alignas(TOKEN_USER) unsigned char user[256];
    HANDLE token = nullptr;
    DWORD got = 0;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool known = ::GetTokenInformation(token, TokenUser, user, sizeof user, &got);
    ::CloseHandle(token);
    if (!known) return false;
    // The first entry grants this user full access; each reader group gets a copy of it reduced to
    // GENERIC_READ.
    std::vector<EXPLICIT_ACCESSW> grants(1);
    grants[0].grfAccessPermissions = GENERIC_ALL;
    grants[0].grfAccessMode = SET_ACCESS;
    grants[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grants[0].Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    // Each SID has its own heap buffer; when the outer vector grows it moves the inner vectors,
    // whose buffers stay put, so pointers held in earlier grants remain valid.
    std::vector<std::vector<unsigned char>> sids;
    for (WELL_KNOWN_SID_TYPE type : readers) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        sids.emplace_back(size);
        if (!::CreateWellKnownSid(type, nullptr, sids.back().data(), &size)) return false;
        EXPLICIT_ACCESSW e = grants[0];
        e.grfAccessPermissions = GENERIC_READ;
        e.Trustee.ptstrName = static_cast<LPWSTR>(static_cast<void*>(sids.back().data()));
        grants.push_back(e);
    }
    PACL acl = nullptr;
    // With no old list given, SetEntriesInAclW builds a fresh list from the grants alone; it is
    // freed with LocalFree after use.
    if (::SetEntriesInAclW(static_cast<ULONG>(grants.size()), grants.data(), nullptr, &acl) != ERROR_SUCCESS) return false;
    std::wstring name = p.wstring();
    // PROTECTED_DACL_SECURITY_INFORMATION blocks entries inherited from the folder, so only the
    // listed grants apply.
    const DWORD rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr);
    ::LocalFree(acl);
    return rc == ERROR_SUCCESS;
}
#endif

TEST_F(WorkDirTest, PrivateFilesAreReadOnlyWhenRegularAndTheirOwnersAlone) {
    ASSERT_TRUE(CreateWorkDir());
    Touch(dir / "private", "secret\nrest");
    Touch(dir / "shared", "secret");
    Touch(dir / "users", "secret");
    fs::create_directory(dir / "directory");
#ifdef _WIN32
    // An empty reader list leaves the file to its owner alone.
    ASSERT_TRUE(SetFileAccess(dir / "private", {}));
    ASSERT_TRUE(SetFileAccess(dir / "shared", {WinWorldSid}));
    ASSERT_TRUE(SetFileAccess(dir / "users", {WinBuiltinUsersSid}));
    // Wine keeps a file's access as POSIX modes, which cannot hold a list
    // of this user's alone (the modes it makes of it let others read): there
    // a private file is one made so on the POSIX side, as the download check
    // under Wine does.
    const bool listsKept = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    // A folder does not open as a file; a device does.
    const std::string device = "NUL";
    const PrivateFileRead folderResult = PrivateFileRead::Unreadable;
#else
    const bool listsKept = true;
    ::chmod((dir / "private").c_str(), 0600);
    ::chmod((dir / "shared").c_str(), 0604);
    ::chmod((dir / "users").c_str(), 0640);
    // A pipe with no writer would block a plain open, so a read that waits for one hangs the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: must not wait for one
    const std::string device = (dir / "fifo").string();
    const PrivateFileRead folderResult = PrivateFileRead::NotRegular;
#endif
    const struct {
        std::string path;
        PrivateFileRead result;
        std::string text;
    } cases[] = {
        {(dir / "private").string(), PrivateFileRead::Ok, "secre"},  // cut to the buffer
        {(dir / "missing").string(), PrivateFileRead::Unreadable, ""},
        {(dir / "directory").string(), folderResult, ""},
        {device, PrivateFileRead::NotRegular, ""},
        {(dir / "shared").string(), PrivateFileRead::OpenToOthers, ""},
        {(dir / "users").string(), PrivateFileRead::OpenToOthers, ""},
    };
    for (const auto& c : cases) {
        // The Ok case is skipped where owner-only lists are not kept, since that file could not be
        // made private.
        if (c.result == PrivateFileRead::Ok && !listsKept) continue;
        char buf[5];
        int length = -1;
        // errno is cleared first so that a nonzero value afterwards comes from ReadPrivateFile.
        errno = 0;
        const PrivateFileRead result = ReadPrivateFile(c.path.c_str(), buf, sizeof buf, &length);
        const int error = errno;
        EXPECT_EQ(result, c.result) << c.path;
        if (c.result == PrivateFileRead::Unreadable) {
            EXPECT_NE(error, 0) << "the reason is kept for the message";
        }
        // std::max guards a length left at -1 when nothing was read.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(length, 0))), c.text) << c.path;
    }
}

TEST(PlatformTest, ProcessesRunningOrGone) {
    EXPECT_TRUE(ProcessIsRunning(CurrentProcessId()));
    // 0x7FFFFFF0 is far above any id a system hands out, so no running process can have it.
    EXPECT_FALSE(ProcessIsRunning(0x7FFFFFF0L)) << "far past any process id a system hands out";
}

#ifdef _WIN32
TEST(PlatformTest, StandardErrorOnTheNullDeviceIsNoConsole) {
    // orvex-cli draws its progress line with a terminal's escapes only on a console.
    std::fflush(stderr);
    const int saved = _dup(2);
    const int nul = _open("NUL", _O_WRONLY);
    ASSERT_GE(nul, 0);
    _dup2(nul, 2);
    const bool console = StderrIsTerminal();
    _dup2(saved, 2);
    _close(nul);
    _close(saved);
    EXPECT_FALSE(console);
}
#endif
