// Read-back verification's cost, in one run:
//   - Finch's Write -> seven bytes at the encoder's end of the line, with
//     verification off and on, in alternating blocks; with it on, a reader
//     on a second pty reports each card as soon as its frame arrives;
//   - the reader's last byte -> the card check's notice shown beside the
//     window, and -> its row on disk (a window of its own, a card that reads
//     another number each time).
// verify_bench [RUNS]
#include "bench/BenchStats.h"
#include "bench/FinchHarness.h"
#include "bench/PtyLine.h"
#include "journal/hook/FrameVerification.h"
#include "journal/hook/Journal.h"
#include "journal/hook/JournalFrame.h"
#include "journal/verify/DeskReaderFrames.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <array>
#include <atomic>

using namespace carddesk;
using namespace carddesk::bench;

namespace {

constexpr std::uint64_t kCard = 0x0123456789ULL;  // what the harness's number box holds

void WriteAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (k <= 0)
            std::exit(1);
        done += std::size_t(k);
    }
}

// Settings folders: one without a reader, one with COM2 as the reader.
struct Settings {
    testing::TempFolder off;
    testing::TempFolder on;
    Settings()
    {
        // The harness writes one number again and again, which the desk's
        // journal already holds from the other benchmarks: not asked about,
        // as bench/run's own settings say for the Write figures.
        write(off, "[Issuing]\nReissue=allow\n");
        write(on, "[Issuing]\nReissue=allow\n[Verify]\nReader=COM2\nFormat=ascii\nTimeout=10\n");
    }
    static void write(const testing::TempFolder &dir, const char *text)
    {
        const QString folder = QString::fromStdString(dir.file("carddesk"));
        QDir().mkpath(folder);
        QFile ini(folder + QStringLiteral("/carddesk.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            std::exit(1);
        ini.write(text);
    }
    void use(bool reader) { ::setenv("XDG_CONFIG_HOME", (reader ? on : off).path().c_str(), 1); }
};

// Drops the window's verification, so that its next card makes it afresh
// from the settings as they are now.
void DropVerification(QWidget *window)
{
    qDeleteAll(window->findChildren<FrameVerification *>(QString(), Qt::FindDirectChildrenOnly));
    qDeleteAll(window->findChildren<VerifySession *>(QString(), Qt::FindDirectChildrenOnly));
}

void Turn(int ms)
{
    const double until = Now() + ms * 1000.0;
    while (Now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void FramePath(int runs, Settings &settings)
{
    PtyLine reader(2);
    const std::string read = ReaderFrameBytes(ReaderFormat::Ascii, kCard);
    std::atomic<bool> playReader{false};
    settings.use(false);
    FinchHarness finch;
    ArrivalStamper stamper(finch.line.master, 7, [&] {
        if (playReader)
            WriteAll(reader.master, read);
    });
    Samples off, on;
    constexpr int kBlock = 50;
    for (int done = 0; done < runs;) {
        for (const bool verify : {false, true}) {
            DropVerification(finch.form.get());
            settings.use(verify);
            playReader = verify;
            // The block's first card makes the verification and opens the reader.
            finch.form->CmdSend->click();
            Turn(50);
            for (int i = 0; i < kBlock; ++i) {
                const std::size_t seen = stamper.count();
                const double t0 = Now();
                finch.form->CmdSend->click();
                const double t1 = stamper.waitAfter(seen, 2000);
                if (t1 < 0)
                    std::exit(1);
                (verify ? on : off).add(t1 - t0);
                Turn(2);
            }
        }
        done += kBlock;
    }
    off.print("verify: Finch write, verification off");
    on.print("verify: Finch write, verification on (each card read back)");
    DropVerification(finch.form.get());
}

void ReaderToRecord(int runs, Settings &settings)
{
    PtyLine reader(2);
    settings.use(true);
    QWidget window;
    window.resize(300, 200);
    window.show();
    QCoreApplication::processEvents();
    FrameVerification *verification = FrameVerification::of(&window);
    if (!verification || !verification->session())
        std::exit(1);
    Turn(100);
    double noticed = -1;
    QObject::connect(verification, &FrameVerification::recorded, [&] { noticed = Now(); });
    // The card always holds another number: every check is a mismatch, and
    // the operator is told each time.
    const std::string read = ReaderFrameBytes(ReaderFormat::Ascii, kCard ^ 0xFF);
    std::array<std::uint8_t, 7> frame{0x66, 0x99};
    for (int i = 0; i < 5; ++i)
        frame[std::size_t(2 + i)] = std::uint8_t(kCard >> (8 * (4 - i)));
    Samples notice, disk;
    for (int i = 0; i < runs; ++i) {
        JournalFrame(&window, 1, QStringLiteral("/dev/ttyUSB0"), frame.data(), frame.size(), std::nullopt, true);
        Journal::instance().waitUntilWritten();
        noticed = -1;
        WriteAll(reader.master, read);
        const double t0 = Now();
        const double deadline = t0 + 2e6;
        while (noticed < 0 && Now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (noticed < 0)
            std::exit(1);
        notice.add(noticed - t0);
        Journal::instance().waitUntilWritten();
        disk.add(Now() - t0);
    }
    notice.print("verify: reader's last byte to the notice shown");
    disk.print("verify: reader's last byte to the check's row on disk");
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 400;
    Settings settings;
    settings.use(false);
    QApplication app(argc, argv);
    FramePath(runs, settings);
    ReaderToRecord(runs, settings);
    return 0;
}
