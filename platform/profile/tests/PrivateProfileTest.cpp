/*
 * Runs the profile reader and writer against real files in a fresh temporary folder, comparing
 * exact bytes, values and file modes. The fixture makes the folder and points path at Info.ini
 * inside it. A test puts bytes there, goes through the one-call functions or through a
 * PrivateProfile that is loaded, changed and then saved, and looks at the bytes again. The access
 * tests reuse the same fixture with a table of modes. What is being tested lives on disk under
 * path, so a test that loops over cases clears or repoints path before each one.
 */
#include "platform/profile/PrivateProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

using namespace carddesk;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so neither the folder nor a changed path
// carries over to the next one.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/carddesk-profile-XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = (dir / "Info.ini").string();
    }
    // Runs after a failed ASSERT too. The chmod undoes a read-only mode, and its result is ignored
    // because a test may have left no file at path.
    void TearDown() override
    {
        ::chmod(path.c_str(), 0644);
        // Symbolic links are removed as links; what they point at, such as /dev/zero, is not
        // followed.
        fs::remove_all(dir);
    }
    // Binary mode keeps \r\n and \n exactly as given. The temporary stream closes at the end of
    // the statement, so the bytes are in the file before the next call reads it.
    void write(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::string read() const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    std::string path;
};

TEST_F(ProfileFile, MissingFileGivesDefaultsCutToRoom)
{
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "port", 10, path), "port");
    // The room counts a terminator, as in the Windows call of this name: room 10 leaves nine
    // characters of the default, and room 0 leaves none.
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "0123456789ABC", 10, path), "012345678");
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "abc", 0, path), "");
}

TEST_F(ProfileFile, ReadsCaseInsensitivelyAndCutsLongValues)
{
    // Mixes \r\n with bare \n, key case, and blanks around the equals sign and after the value;
    // the lookups below expect none of these to matter.
    write("[nNum]\r\nport=00000043\r\nPORT2 = 00012 \r\n[nNum2]\nnum=000000002A\n[Other]\nnum=x\n");
    EXPECT_EQ(GetPrivateProfileString("NNUM", "Port", "port", 10, path), "00000043");
    EXPECT_EQ(GetPrivateProfileString("nnum", "port2", "port", 10, path), "00012");
    // Ten characters just fit in room 11; the next line cuts the same value to four with room 5.
    EXPECT_EQ(GetPrivateProfileString("nNum2", "num", "num", 11, path), "000000002A");
    EXPECT_EQ(GetPrivateProfileString("nNum2", "num", "num", 5, path), "0000");
    EXPECT_EQ(GetPrivateProfileString("nNum2", "absent", "num", 11, path), "num");
    EXPECT_EQ(GetPrivateProfileString("nNum3", "num", "num", 11, path), "num");
}

TEST_F(ProfileFile, GarbageFileStillReadsDefaults)
{
    std::string garbage;
    // 7919 is odd, so each run of 256 steps yields every byte value once, NUL, CR and LF included.
    for (int i = 0; i < 4096; ++i)
        garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
    write(garbage);
    // Only the bound is checked: room 10 allows at most nine characters, whatever the bytes happen
    // to parse as.
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "port", 10, path).size() <= 9, true);
    // A key written into such a file must still be found again afterwards.
    EXPECT_TRUE(WritePrivateProfileString("nNum", "port", "00000001", path));
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "port", 10, path), "00000001");
}

TEST_F(ProfileFile, WriteCreatesFileAndKeepsOtherSectionsAndKeys)
{
    ASSERT_TRUE(WritePrivateProfileString("nNum", "port", "00000001", path));
    EXPECT_EQ(read(), "[nNum]\r\nport=00000001\r\n");

    // The blank line before [Tail] matters: a key added to [nNum] has to land before it, not
    // after.
    write("; desk notes\r\n[Other]\r\nkeep=1\r\n[nNum]\r\nport=5\r\nextra=yes\r\n\r\n[Tail]\r\nz=9\r\n");
    PrivateProfile p(path);
    // The key line is replaced where it stands and takes the caller's spelling, PORT, while the
    // section header keeps its own, [nNum].
    p.set("NNUM", "PORT", "00000006");
    p.set("nNum", "port2", "00002");
    // No such section exists yet, so it is expected at the end of the file.
    p.set("nNum2", "num", "0000000005");
    ASSERT_TRUE(p.save());
    EXPECT_EQ(read(), "; desk notes\r\n[Other]\r\nkeep=1\r\n[nNum]\r\nPORT=00000006\r\nextra=yes\r\nport2=00002\r\n\r\n"
                      "[Tail]\r\nz=9\r\n[nNum2]\r\nnum=0000000005\r\n");
}

// A file saved by an editor that writes a UTF-8 byte-order mark reads as the
// same file without it (the first section included), whichever of the
// suite's files it is, and keeps its mark when saved.
TEST_F(ProfileFile, LeadingByteOrderMarkIsNoPartOfTheFirstLine)
{
    struct Case {
        const char *file;
        const char *text;
        const char *section;
        const char *key;
        const char *value;
    };
    // The cases vary the line ends, and the last one also looks up its section and key in another
    // case than the file has.
    const Case cases[] = {
        {"ports.ini", "\xEF\xBB\xBF[Ports]\r\nCOM1=/dev/ttyUSB0\r\n", "Ports", "COM1", "/dev/ttyUSB0"},
        {"carddesk.ini", "\xEF\xBB\xBF[Journal]\nFile=/srv/j.sqlite\n", "Journal", "File", "/srv/j.sqlite"},
        {"Info.ini", "\xEF\xBB\xBF[nNum]\r\nport=00000043\r\n", "nNum", "port", "00000043"},
        {"Heron.ini", "\xEF\xBB\xBF[Reader]\nKeyByte=A0\n", "reader", "keybyte", "A0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        path = (dir / c.file).string();
        write(c.text);
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "absent", 64, path), c.value);
        PrivateProfile p(path);
        p.set(c.section, "Added", "1");
        ASSERT_TRUE(p.save());
        const std::string saved = read();
        // rfind with position 0 can match only at the start, so this asks that the mark comes
        // first with the section's bracket right behind it.
        EXPECT_EQ(saved.rfind("\xEF\xBB\xBF[", 0), 0u) << saved;
        // Searching from byte 1 skips the mark just checked and would find a second one added by
        // the save.
        EXPECT_EQ(saved.find("\xEF\xBB\xBF", 1), std::string::npos) << saved;
        EXPECT_EQ(GetPrivateProfileString(c.section, "Added", "absent", 64, path), "1");
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "absent", 64, path), c.value);
    }
    // Only at the very start: the same bytes later on are part of a line.
    write("[Ports]\nCOM1=/a\n\xEF\xBB\xBF[Other]\nCOM2=/b\n");
    // The marked line does not count as a header, so [Other] never begins and COM2 still belongs
    // to [Ports].
    EXPECT_EQ(GetPrivateProfileString("Other", "COM2", "absent", 64, path), "absent");
    EXPECT_EQ(GetPrivateProfileString("Ports", "COM2", "absent", 64, path), "/b");
}

TEST_F(ProfileFile, RemoveTakesOutOnlyThatKeyOfThatSection)
{
    // COM1 stands twice in [Ports], the second time in lower case with blanks; one remove must
    // take out both and leave the COM1 of [Other].
    write("; map\r\n[Ports]\r\nCOM1=/dev/a\r\ncom1 = /dev/dup\r\nCOM2=/dev/b\r\n[Other]\r\nCOM1=keep\r\n");
    PrivateProfile p(path);
    p.remove("ports", "COM1");
    // Removing a key that is not there changes nothing and does not make the save fail.
    p.remove("Ports", "COM7");
    ASSERT_TRUE(p.save());
    EXPECT_EQ(read(), "; map\r\n[Ports]\r\nCOM2=/dev/b\r\n[Other]\r\nCOM1=keep\r\n");
}

TEST_F(ProfileFile, ValueWithLineBreakCannotAddLines)
{
    // Stored as it is, this value would become a section header and a key of its own on the next
    // read.
    ASSERT_TRUE(WritePrivateProfileString("nNum", "port", "1\r\n[evil]\nx=1", path));
    EXPECT_EQ(GetPrivateProfileString("evil", "x", "none", 10, path), "none");
}

TEST_F(ProfileFile, FailedSaveLeavesFileAsItWasAndSaysWhy)
{
    // The folder stays writable, so a save that renamed a new file over the old one could succeed
    // despite mode 0444; the read-only mode has to be respected all the same.
    write("[nNum]\r\nport=7\r\n");
    ::chmod(path.c_str(), 0444);
    std::string why;
    EXPECT_FALSE(WritePrivateProfileString("nNum", "port", "8", path, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(read(), "[nNum]\r\nport=7\r\n");

    const std::string missingFolder = (dir / "gone" / "Info.ini").string();
    // Cleared so that the reason from the first failure cannot pass for one from the second.
    why.clear();
    EXPECT_FALSE(WritePrivateProfileString("nNum", "port", "8", missingFolder, &why));
    EXPECT_FALSE(why.empty());

    fs::create_directory(dir / "Dir.ini");
    EXPECT_FALSE(WritePrivateProfileString("nNum", "port", "8", (dir / "Dir.ini").string(), &why));

    // Nothing temporary is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++files;
    // The two entries are Info.ini and the folder Dir.ini; a leftover temporary would make it
    // three.
    EXPECT_EQ(files, 2);
}

// Who may read a saved profile: an account's own is its alone, and an older
// one readable by all is narrowed; the desk's shared one stays readable; a
// file reached through a link keeps the mode whoever linked it chose; no
// mode is ever widened.
struct AccessCase {
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    PrivateProfile::Access access;
    int before;  // -1: no file yet
    bool throughLink;
    mode_t after;
};

// ProfileFile already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProfileAccess : public ProfileFile, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(ProfileAccess, SavedFileHasTheModeItsReadersCallFor)
{
    const AccessCase &c = GetParam();
    // The name the profile is saved under. It differs from path only in the link case, where path
    // stays the real file.
    std::string saved = path;
    if (c.before >= 0) {
        write("[nNum]\r\nport=1\r\n");
        ::chmod(path.c_str(), mode_t(c.before));
    }
    if (c.throughLink) {
        saved = (dir / "linked.ini").string();
        fs::create_symlink(path, saved);
    }
    // The umask of a careless session must not decide it either way.
    const mode_t umaskBefore = ::umask(0);
    // With the umask at 0, a file created with the usual 0666 would stay 0666, so the expected
    // 0600 and 0644 must come from the save itself.
    PrivateProfile profile(saved);
    profile.setAccess(c.access);
    profile.set("nNum", "port", "2");
    std::string why;
    const bool ok = profile.save(&why);
    ::umask(umaskBefore);
    // The umask belongs to the whole process and ASSERT returns on failure, so it is checked only
    // after the umask is back.
    ASSERT_TRUE(ok) << why;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 includes the setuid, setgid and sticky bits, so one of those appearing would
    // fail the case too.
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, ProfileAccess,
    ::testing::Values(
        AccessCase{"NewOwnFile", PrivateProfile::Access::OwnerOnly, -1, false, 0600},
        AccessCase{"NewSharedFile", PrivateProfile::Access::Shared, -1, false, 0644},
        AccessCase{"OwnFileReadableByAllIsNarrowed", PrivateProfile::Access::OwnerOnly, 0644, false, 0600},
        AccessCase{"OwnFileWritableByAllIsNarrowed", PrivateProfile::Access::OwnerOnly, 0666, false, 0600},
        AccessCase{"OwnFileAlreadyNarrowStays", PrivateProfile::Access::OwnerOnly, 0600, false, 0600},
        AccessCase{"SharedFileKeepsItsMode", PrivateProfile::Access::Shared, 0640, false, 0640},
        AccessCase{"LinkedFileKeepsItsMode", PrivateProfile::Access::OwnerOnly, 0664, true, 0664}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST_F(ProfileFile, SaveKeepsFileMode)
{
    // 0600 differs from the 0644 that a new shared file gets, so a save that recreated the file
    // with that mode would show here.
    write("[a]\r\nb=1\r\n");
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(WritePrivateProfileString("a", "b", "2", path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

TEST_F(ProfileFile, HugeFileReadsAndSavesWhole)
{
    // Twenty megabytes of other sections ahead of ours: still read, and a
    // save keeps every byte of them.
    std::string big;
    // The loop stops at the first section past 20 MiB, and a section is little over 200 bytes, so
    // 21 MiB is enough to avoid regrowing.
    big.reserve(21u << 20);
    for (int i = 0; big.size() < (20u << 20); ++i)
        big += "[s" + std::to_string(i) + "]\r\nkey=" + std::string(200, 'x') + "\r\n";
    // Our section comes last, so a load that stopped at a limit such as ReadRegularFile's default
    // of 1 MiB would miss it.
    write(big + "[nNum]\r\nport=00000043\r\n");
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "port", 10, path), "00000043");
    ASSERT_TRUE(WritePrivateProfileString("nNum", "port", "00000044", path));
    const std::string after = read();
    EXPECT_EQ(after.compare(0, big.size(), big), 0);
    EXPECT_EQ(GetPrivateProfileString("nNum", "port", "port", 10, path), "00000044");
}

}  // namespace

namespace {

// Something that is not a file under the profile's name: read at once as
// empty with the reason, never written, and left as it was.
TEST_F(ProfileFile, AnythingButARegularFileIsRefusedWithoutWaiting)
{
    struct Case {
        const char *name;
        // Returns void because ASSERT needs that. A failed ASSERT in here leaves only the lambda,
        // not the test around it.
        std::function<void(const std::string &)> make;
        const char *kind;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "FIFO"},
        {"folder", [](const std::string &p) { fs::create_directory(p); }, "folder"},
        {"link to a device", [](const std::string &p) { fs::create_symlink("/dev/zero", p); }, "character device"},
        {"link to a FIFO",
         [this](const std::string &p) {
             const std::string fifo = (dir / "elsewhere").string();
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
             fs::create_symlink(fifo, p);
         },
         "FIFO"},
    };
    for (const Case &c : cases) {
        // Clears the previous case's object; for a link, only the link goes.
        fs::remove_all(path);
        fs::remove_all(dir / "elsewhere");
        c.make(path);
        // The load must come back by itself: a FIFO without a writer would block a plain open, and
        // /dev/zero has no end.
        const PrivateProfile profile(path);
        EXPECT_NE(profile.loadError().find("not a regular file"), std::string::npos) << c.name;
        EXPECT_NE(profile.loadError().find(c.kind), std::string::npos) << c.name << ": " << profile.loadError();
        EXPECT_EQ(profile.get("nNum", "port", "0", 10), "0") << c.name;

        std::string why;
        EXPECT_FALSE(WritePrivateProfileString("nNum", "port", "8", path, &why)) << c.name;
        EXPECT_NE(why.find("not a regular file"), std::string::npos) << c.name << ": " << why;
        struct stat st {};
        // stat follows links, so for the link cases this looks at the device or FIFO behind them;
        // a regular file here would mean the save had replaced something.
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.name;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name << " was replaced by a file";
    }
    // A missing file is not an error, unlike the cases above.
    EXPECT_TRUE(PrivateProfile((dir / "absent.ini").string()).loadError().empty());
}

// A desk that keeps Info.ini elsewhere and links to it: the link stays a
// link, the file it points at gets the new text, and nothing temporary is
// left beside either.
TEST_F(ProfileFile, ALinkedProfileIsSavedThroughTheLink)
{
    fs::create_directory(dir / "shared");
    struct Case {
        const char *name;
        // A relative text is resolved from the folder that holds the link, not from the working
        // directory.
        std::string linkTo;  // as written in the link
        fs::path target;     // where the text must land
        const char *before;  // nullptr: the target does not exist yet
    };
    const Case cases[] = {
        {"relative link", "shared/Info.ini", dir / "shared" / "Info.ini", "[nNum]\r\nport=7\r\n[x]\r\ny=1\r\n"},
        {"absolute link", (dir / "shared" / "Abs.ini").string(), dir / "shared" / "Abs.ini", "[nNum]\r\nport=7\r\n"},
        {"link to nothing yet", "shared/New.ini", dir / "shared" / "New.ini", nullptr},
    };
    for (const Case &c : cases) {
        // Removes the link of the previous case and leaves its target, which is why the targets
        // add up to three at the end.
        fs::remove(path);
        if (c.before)
            std::ofstream(c.target, std::ios::binary) << c.before;
        fs::create_symlink(c.linkTo, path);
        std::string why;
        ASSERT_TRUE(WritePrivateProfileString("nNum", "port", "8", path, &why)) << c.name << ": " << why;
        EXPECT_TRUE(fs::is_symlink(path)) << c.name << ": the link was replaced";
        // The link's text must be unchanged too: a relative link may not turn into an absolute
        // one.
        EXPECT_EQ(fs::read_symlink(path).string(), c.linkTo) << c.name;
        std::ifstream in(c.target, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("port=8"), std::string::npos) << c.name << ": " << text.str();
        // Only the first case has a second section, and it shows that the old text was read
        // through the link before the save.
        if (c.before && std::string(c.before).find("[x]") != std::string::npos) {
            EXPECT_NE(text.str().find("y=1"), std::string::npos) << c.name;
        }
        EXPECT_EQ(GetPrivateProfileString("nNum", "port", "", 10, path), "8") << c.name;
    }
    for (const auto &folder : {dir, dir / "shared"})
        for (const auto &e : fs::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
    int inShared = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir / "shared"))
        ++inShared;
    // Info.ini, Abs.ini and New.ini, one for each case; a temporary left beside a target would be
    // a fourth.
    EXPECT_EQ(inShared, 3);

    // A loop of links is no file at all.
    fs::remove(path);
    // Info.ini leads to Loop.ini and back, so there is no final target to save to and the write
    // has to fail with a reason.
    fs::create_symlink("Loop.ini", path);
    fs::create_symlink("Info.ini", dir / "Loop.ini");
    std::string why;
    EXPECT_FALSE(WritePrivateProfileString("nNum", "port", "8", path, &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
