#include "journal/issue/DeskClaims.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace carddesk {

namespace {

// Memory every program of the desk maps; no disk under it. A test run keeps
// its own (CARDDESK_CLAIMS_DIR), gone with it.
constexpr const char *kFolder = "/dev/shm";
constexpr char kMagic[8] = {'c', 'd', 'c', 'l', 'a', 'i', 'm', '1'};
// A desk writes a card a second at most: five hundred claims reach back
// past the time a claim is held.
constexpr std::uint32_t kSlots = 512;

struct Slot {
    std::int64_t atMs;  // UTC, since the epoch; 0: never used
    char card[12];
    char run[40];
    char desk[64];
    char operatorName[64];
    char program[24];
};

struct Table {
    char magic[8];
    std::uint32_t slotCount;
    std::uint32_t reserved;
    std::uint64_t next;  // the slot the next claim takes, round the ring
    Slot slot[kSlots];
};

// Text that fits its field, cut at a character's start.
template <std::size_t N>
void Put(char (&field)[N], const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > qsizetype(N - 1)) {
        qsizetype cut = qsizetype(N - 1);
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), std::size_t(bytes.size()));
}

template <std::size_t N>
QString Get(const char (&field)[N])
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, N)));
}

// The desk's group and mode, from its journal or, before the journal is
// made, from its folder: every account that may write the one may write the
// other.
struct Owner {
    gid_t group = gid_t(-1);
    mode_t mode = 0600;
};

Owner OwnerOf(const QString &journalPath)
{
    Owner o;
    struct stat st {};
    const QByteArray file = QFile::encodeName(journalPath);
    const QByteArray folder = QFile::encodeName(QFileInfo(journalPath).absolutePath());
    if (::stat(file.constData(), &st) == 0 || ::stat(folder.constData(), &st) == 0) {
        o.group = st.st_gid;
        // Read and write for whom the journal grants either; nobody else.
        o.mode = 0600 | ((st.st_mode & 0070) ? 0060 : 0);
    }
    return o;
}

QString Errno(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A file of ours put in place whole: made under a name of its own, sized,
// marked and given the desk's group, then linked to the table's name, which
// either takes it or is there already.
bool MakeTable(const QByteArray &path, const Owner &owner, QString *problem)
{
    const QByteArray temporary = path + '.' + QByteArray::number(::getpid()) + '.' +
                                 QByteArray::number(QRandomGenerator::global()->generate());
    const int fd = ::open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = Errno("the desk's claims cannot be made");
        return false;
    }
    Table header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.slotCount = kSlots;
    bool ok = ::ftruncate(fd, sizeof(Table)) == 0 &&
              ::pwrite(fd, &header, offsetof(Table, slot), 0) == ssize_t(offsetof(Table, slot));
    if (!ok)
        *problem = Errno("the desk's claims cannot be made");
    // An account not of the desk's group keeps its own group.
    if (ok && owner.group != gid_t(-1) && ::fchown(fd, uid_t(-1), owner.group) != 0) {
    }
    if (ok && ::fchmod(fd, owner.mode) != 0) {
        *problem = Errno("the desk's claims cannot be made");
        ok = false;
    }
    ::close(fd);
    if (ok && ::link(temporary.constData(), path.constData()) != 0 && errno != EEXIST) {
        *problem = Errno("the desk's claims cannot be made");
        ok = false;
    }
    ::unlink(temporary.constData());
    return ok;
}

}  // namespace

DeskClaims::DeskClaims(QString journalPath) : m_journalPath(std::move(journalPath)) {}

DeskClaims::~DeskClaims()
{
    close();
}

QString DeskClaims::tablePath(const QString &journalPath)
{
    // The journal file's device, inode and birth: the same for every
    // program of the desk, however it names the file, and never a file
    // made later in the place of a removed one, whose claims are not its.
    struct statx file {};
    if (::statx(AT_FDCWD, QFile::encodeName(journalPath).constData(), 0, STATX_INO | STATX_BTIME, &file) != 0 ||
        !S_ISREG(file.stx_mode))
        return {};
    const bool born = file.stx_mask & STATX_BTIME;
    const QByteArray where = qgetenv("CARDDESK_CLAIMS_DIR");
    return QStringLiteral("%1/carddesk-claims-%2.%3-%4-%5.%6")
        .arg(where.isEmpty() ? QLatin1String(kFolder) : QFile::decodeName(where))
        .arg(file.stx_dev_major, 0, 16)
        .arg(file.stx_dev_minor, 0, 16)
        .arg(quint64(file.stx_ino), 0, 16)
        .arg(born ? qint64(file.stx_btime.tv_sec) : 0)
        .arg(born ? file.stx_btime.tv_nsec : 0u);
}

bool DeskClaims::open(QString *problem)
{
    // Named after the journal as it is now: a journal made since, or put
    // in the place of another, has claims of its own.
    const QString path = tablePath(m_journalPath);
    if (path.isEmpty()) {
        // No journal yet (the desk's first card) or its disk away: the
        // journal's own look-up decides.
        close();
        *problem = QStringLiteral("the desk's journal is not there to name its claims");
        return false;
    }
    if (path != m_path) {
        close();
        m_problem.clear();
        m_path = path;
    }
    if (m_map)
        return true;
    if (!m_problem.isEmpty()) {
        *problem = m_problem;
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const Owner owner = OwnerOf(m_journalPath);
    int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!MakeTable(name, owner, problem)) {
            m_problem = *problem;
            return false;
        }
        fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        m_problem = *problem = Errno("the desk's claims cannot be opened");
        return false;
    }
    struct stat st {};
    // A file someone else put there, open to the world or of another
    // group, is not the desk's: its claims are not taken for ours.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      off_t(st.st_size) == off_t(sizeof(Table)) && (st.st_mode & 0002) == 0 &&
                      (st.st_uid == ::geteuid() || st.st_gid == owner.group);
    void *map = ours ? ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED || std::memcmp(static_cast<Table *>(map)->magic, kMagic, sizeof kMagic) != 0 ||
        static_cast<Table *>(map)->slotCount != kSlots) {
        if (map != MAP_FAILED)
            ::munmap(map, sizeof(Table));
        ::close(fd);
        m_problem = *problem = QStringLiteral("%1 is not the desk's table of claims").arg(path);
        return false;
    }
    m_fd = fd;
    m_map = map;
    return true;
}

void DeskClaims::close()
{
    if (m_map)
        ::munmap(m_map, sizeof(Table));
    if (m_fd >= 0)
        ::close(m_fd);
    m_map = nullptr;
    m_fd = -1;
}

DeskClaims::Claim DeskClaims::claim(const QString &card, const GuardedRun &run, std::chrono::milliseconds wait)
{
    Claim c;
    if (!open(&c.problem))
        return c;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            c.problem = Errno("the desk's claims cannot be locked");
            return c;
        }
        if (std::chrono::steady_clock::now() >= until) {
            c.busy = wait.count() == 0;
            if (!c.busy)
                c.problem = QStringLiteral("the desk's claims were held past %1 ms").arg(wait.count());
            return c;
        }
        // Held for microseconds by the program that has it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto *table = static_cast<Table *>(m_map);
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t heldSince = now - std::chrono::duration_cast<std::chrono::milliseconds>(kHeld).count();
    const QByteArray cardBytes = card.toLatin1();
    const QByteArray runBytes = run.runId.toUtf8();
    bool mine = false;
    const Slot *first = nullptr;
    for (const Slot &s : table->slot) {
        if (s.atMs <= heldSince || std::strncmp(s.card, cardBytes.constData(), sizeof s.card) != 0)
            continue;
        if (std::strncmp(s.run, runBytes.constData(), sizeof s.run) == 0)
            mine = true;
        else if (!first || s.atMs < first->atMs)
            first = &s;
    }
    if (first) {
        EarlierIssue e;
        e.at = QDateTime::fromMSecsSinceEpoch(first->atMs, Qt::UTC);
        e.desk = Get(first->desk);
        e.operatorName = Get(first->operatorName);
        e.program = Get(first->program);
        e.runId = Get(first->run);
        c.earlier = e;
    }
    // One claim a number a run: its first press names it.
    if (!mine) {
        Slot &s = table->slot[table->next % kSlots];
        table->next += 1;
        Put(s.card, card);
        Put(s.run, run.runId);
        Put(s.desk, run.desk);
        Put(s.operatorName, run.operatorName);
        Put(s.program, run.program);
        s.atMs = now;
    }
    ::flock(m_fd, LOCK_UN);
    c.taken = true;
    return c;
}

}  // namespace carddesk
